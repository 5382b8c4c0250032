#pragma once
// The confirmation of Teach limits: one row per ID, the range seen, each limit old -> new, and
// for a refused ID why. One button writes every ID that is not refused.
#include <QDialog>
#include <QString>
#include <optional>
#include <vector>

#include "core/device/block_io.h"
#include "core/protocol/frames.h"
#include "core/teach/limit_proposal.h"
#include "core/teach/limit_write.h"

class QTableWidget;
class QPushButton;

namespace tunedeck {

struct TeachRow {
  LimitProposal proposal;
  std::optional<ParameterBlock> block;  // the block read soundly when the proposal was made
  BlockReadResult read = BlockReadResult::kSound;  // how that read ended
  // Refused here although the proposal itself would do: the block could not be read.
  bool Writable() const { return proposal.Writable() && block.has_value(); }
};

// The proposal's refusal, or what holding to the ranges widened, in the window's language.
QString ProposalNote(const TeachRow& row);

class TeachDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TeachDialog(const std::vector<TeachRow>& rows, QWidget* parent = nullptr);

  // ID | MIN | MAX | LIM_R (lower) | LIM_L (upper) | note; the limit cells read "old -> new".
  QTableWidget* table;
  QPushButton* write;  // disabled when every ID is refused
};

}  // namespace tunedeck
