// The bus transaction, command headers and the parameter block of the window.
#include <QString>
#include <thread>

#include "app/form.h"
#include "core/protocol/parameter_block.h"
#include "core/protocol/transaction.h"

namespace tunedeck {

void TForm1::BusTransfer(Frame& frame, int n, Reply& reply) {
  SetStatusText(QStringLiteral("com"));
  std::this_thread::yield();
  reply.clear();
  if (FInTransaction) {
    // Last line of defence: a handler reached the bus from inside another transaction's wait.
    // Sending now would put two frames on the line at once, so this one fails unsent.
    qWarning("BusTransfer: refused a transaction started inside another one");
  } else {
    FInTransaction = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{FInTransaction};
    reply = Transact(CommX1, frame, n);
  }
  SetStatusText(QString());
  frame = reply;
}

std::uint8_t TForm1::CommandHeader(std::uint8_t cls) {
  return tunedeck::CommandHeader(cls, IdNumber->ItemIndex());
}

std::optional<ParameterBlock> TForm1::ReadBlock(int index) {
  Frame frame = BlockReadFrame(index);
  Reply reply;
  BusTransfer(frame, kBlockReadReplyLength, reply);
  return ReplyBlock(reply);
}

bool TForm1::WriteBlock(int index, const ParameterBlock& block) {
  Frame frame = BlockWriteFrame(index, block);
  Reply reply;
  BusTransfer(frame, kBlockWriteReplyLength, reply);
  return reply.size() == static_cast<std::size_t>(kBlockWriteReplyLength);
}

void TForm1::DecodeParameterBlock(const ParameterBlock& block) {
  // Scroll bars clamp what they are given; the offset is shown as the device holds it.
  SetEditorValues(DecodeParameterValues(block), /*with_offset=*/true);
  RefreshEdits();
  NoteEditorReplaced();
}

void TForm1::EncodeParameterBlock(ParameterBlock& block) {
  EncodeParameterValues(EditorValues(), block);
}

}  // namespace tunedeck
