/*
 * Turns small numeric codes into a caption, icon, buttons and text, then hands them to the modal
 * seam; codes out of range fall back to defaults instead of failing.
 */
#include "app/msg_box.h"

#include "ui/modal.h"

namespace tunedeck {

int MsgBox(std::uint8_t kind, std::uint8_t style, std::int32_t message_number,
           std::int32_t language, const QString& text) {
  const int row = (language == 0 || language == 1) ? language : 0;
  unsigned icon = 0;
  QString caption;
  if (kind <= 3) {
    icon = MsgIconFlags[kind];
    caption = row == 0 ? QCoreApplication::translate("tunedeck::MsgBox", MsgCaptions[0][kind])
                       : QString::fromUtf8(MsgCaptions[1][kind]);
  }
  const unsigned buttons = style <= 6 ? MsgButtonFlags[style] : 0x0;
  const QString message =
      (message_number == 1 || message_number == 2)
          ? QCoreApplication::translate("tunedeck::MsgBox", MsgTexts[message_number - 1])
          : text;
  // Icon and button flags share no bits: kind 3 with style 5 gives 0x10 | 0x4 = 0x14.
  return Modal().MessageBox(nullptr, message, caption, icon | buttons);
}

}  // namespace tunedeck
