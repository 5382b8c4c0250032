/*
 * Turns the proposed limits into a table for one confirmation and words the note that ends each
 * row. The constructor makes one table row from each TeachRow, takes its last cell from
 * ProposalNote, sizes the table to its text and ties the two buttons to accept and reject. Nothing
 * is written to a joint here: the dialog only ends with a result, and acting on it is left to the
 * code that opened it.
 */
#include "scope/teach_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tunedeck {

QString ProposalNote(const TeachRow& row) {
  const LimitProposal& p = row.proposal;
  // Tested before the proposal, since a row without a block can't be written however good its
  // proposal is. Any read result but kUnstable gets the plain message.
  if (!row.block) {
    return row.read == BlockReadResult::kUnstable
               ? TeachDialog::tr(
                     "Refused: the block of ID %1 could not be read soundly (noise "
                     "on the line?).")
                     .arg(p.id)
               : TeachDialog::tr("Refused: the block of ID %1 could not be read.").arg(p.id);
  }
  if (!p.observed.Seen()) {
    return TeachDialog::tr("Refused: no position was read from ID %1.").arg(p.id);
  }
  // The proposal says only that it was refused, so the cause is worked out again from its numbers.
  // The width comes first: with a margin of 20, a range narrower than 40 plus kTeachSpareRange
  // gets that message, and every other refusal is put down to the present position. A new ground
  // for refusal needs its own branch here.
  if (p.refused) {
    const std::int32_t needed = 2 * p.margin + kTeachSpareRange;
    if (p.observed.Width() < needed) {
      return TeachDialog::tr(
                 "Refused: the range moved through (%1) is narrower than %2. Move the "
                 "joint through its whole range.")
          .arg(p.observed.Width())
          .arg(needed);
    }
    return TeachDialog::tr(
               "Refused: the present position %1 lies outside %2..%3. Leave the joint "
               "away from its end stops.")
        .arg(p.observed.present)
        .arg(p.lwlim)
        .arg(p.uplim);
  }
  // Both limits can be wider at once, so the parts are gathered and joined into one sentence. An
  // empty list gives an empty note.
  QStringList wider;
  if (p.lwlim_wider) {
    wider
        << TeachDialog::tr("LIM_R (lower) held to %1 (taught %2)").arg(p.lwlim).arg(p.taught_lwlim);
  }
  if (p.uplim_wider) {
    wider
        << TeachDialog::tr("LIM_L (upper) held to %1 (taught %2)").arg(p.uplim).arg(p.taught_uplim);
  }
  if (wider.isEmpty()) {
    return QString();
  }
  return TeachDialog::tr("%1: wider than taught.").arg(wider.join(QStringLiteral(", ")));
}

TeachDialog::TeachDialog(const std::vector<TeachRow>& rows, QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Teach limits"));
  // One margin is quoted for the whole table, taken from the first row, so the rows are expected
  // to share it. Without rows there is no front() to ask, hence the default.
  auto* intro = new QLabel(
      tr("The limits proposed from the range each joint was moved through, %1 units inside it. "
         "The block each one replaces is kept as a snapshot; each write is read back and "
         "compared.")
          .arg(rows.empty() ? kDefaultTeachMargin : rows.front().proposal.margin),
      this);
  intro->setWordWrap(true);

  table = new QTableWidget(static_cast<int>(rows.size()), 6, this);
  table->setHorizontalHeaderLabels(
      {tr("ID"), tr("MIN"), tr("MAX"), tr("LIM_R (lower)"), tr("LIM_L (upper)"), tr("Note")});
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(true);
  bool any = false;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const TeachRow& row = rows[static_cast<std::size_t>(r)];
    const LimitProposal& p = row.proposal;
    QString lwlim = QStringLiteral("-");
    QString uplim = QStringLiteral("-");
    // The old limits come out of the block, so it must be there before LimitsOf reads it. A
    // refused row keeps its dashes, while one going from 100 to 150 reads "100 -> 150".
    if (row.block && p.Writable()) {
      const BlockLimits old = LimitsOf(*row.block);
      lwlim = QStringLiteral("%1 -> %2").arg(old.lwlim).arg(p.lwlim);
      uplim = QStringLiteral("%1 -> %2").arg(old.uplim).arg(p.uplim);
    }
    // In the order of the header labels above; the loop below counts on six cells.
    const QString cells[] = {
        QString::number(p.id),
        p.observed.Seen() ? QString::number(p.observed.min) : QStringLiteral("-"),
        p.observed.Seen() ? QString::number(p.observed.max) : QStringLiteral("-"),
        lwlim,
        uplim,
        ProposalNote(row)};
    for (int c = 0; c < 6; ++c) {
      table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    // One writable row is enough to enable the button, even when others are refused.
    any = any || row.Writable();
  }
  // Every column as wide as its text; the note wraps in a column of its own width, and the
  // rows grow to hold it, so nothing is cut.
  table->resizeColumnsToContents();
  constexpr int kNoteWidth = 380;
  table->setColumnWidth(5, std::max(kNoteWidth, table->horizontalHeader()->sectionSizeHint(5)));
  // Has to follow the setting of the note's width, because the height of wrapped text depends on
  // it.
  table->resizeRowsToContents();
  table->horizontalHeader()->setStretchLastSection(true);
  // Frame, scroll bar and columns together, so that the table needs no sideways scrolling at its
  // minimum width.
  int width = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < table->columnCount(); ++c) {
    width += table->columnWidth(c);
  }
  table->setMinimumWidth(width);
  int height = 2 * table->frameWidth() + table->horizontalHeader()->height();
  for (int r = 0; r < table->rowCount(); ++r) {
    height += table->rowHeight(r);
  }
  // A table 300 high asks for 300; one 900 high asks for 480 and scrolls.
  table->setMinimumHeight(std::min(height, 480));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  write = buttons->addButton(tr("Write limits"), QDialogButtonBox::AcceptRole);
  write->setEnabled(any);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(table, 1);
  layout->addWidget(buttons);
}

}  // namespace tunedeck
