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
    caption = QString::fromUtf8(MsgCaptions[row][kind]);
  }
  const unsigned buttons = style <= 6 ? MsgButtonFlags[style] : 0x0;
  const QString message = (message_number == 1 || message_number == 2)
                              ? QString::fromUtf8(MsgTexts[message_number - 1])
                              : text;
  return Modal().MessageBox(nullptr, message, caption, icon | buttons);
}

}  // namespace tunedeck
