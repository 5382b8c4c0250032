// The bus transaction, command headers and the parameter block of the window.
#include <QString>
#include <iostream>
#include <thread>

#include "app/finding_hints.h"
#include "app/form.h"
#include "core/doctor/diagnosis.h"
#include "core/history/snapshot_hook.h"
#include "core/protocol/parameter_block.h"
#include "core/protocol/transaction.h"

namespace tunedeck {

DeviceBus& TForm1::Device() {
  if (!device_) {
    ResetDevice("COM" + std::to_string(CommX1.PortNo()));
  }
  return *device_;
}

void TForm1::ResetDevice(const std::string& port) {
  device_ = std::make_unique<DeviceBus>(CommX1, port, trace_.get());
  device_->SetAround([this](const Frame& frame, const std::function<void()>& exchange) {
    SetStatusText(QStringLiteral("com"));
    std::this_thread::yield();
    if (FInTransaction) {
      // Last line of defence: a handler reached the bus from inside another transaction's
      // wait. Sending now would put two frames on the line at once, so this one fails unsent.
      qWarning("BusTransfer: refused a transaction started inside another one");
    } else {
      FInTransaction = true;
      struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
      } reset{FInTransaction};
      last_frame_ = frame;
      exchange();
    }
    SetStatusText(QString());
  });
}

void TForm1::BusTransfer(Frame& frame, int n, Reply& reply) {
  reply = Device().Exchange(frame, n).reply;
  frame = reply;
}

QString TForm1::LineHint() const {
  if (!device_) {
    return QString();
  }
  return TranslatedHint(LineFailureHintJa(device_->Last(), last_frame_));
}

BlockWriteHook TForm1::SnapshotHook() {
  SnapshotHookOptions options;
  options.refuse_on_failure = false;  // the window writes anyway and says so
  options.on_failure = [this](const std::string& error) {
    std::cerr << "tunedeck: the block was written without a snapshot of it: " << error << '\n';
    snapshot_failure_ =
        tr("スナップショットを保存できません: %1").arg(QString::fromStdString(error));
  };
  return MakeSnapshotHook(std::move(options));
}

std::uint8_t TForm1::CommandHeader(std::uint8_t cls) {
  return tunedeck::CommandHeader(cls, IdNumber->ItemIndex());
}

std::optional<ParameterBlock> TForm1::ReadBlock(int index) {
  return tunedeck::ReadBlock(Device(), index);
}

bool TForm1::WriteBlock(int index, const ParameterBlock& block) {
  return tunedeck::WriteBlock(Device(), index, block);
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
