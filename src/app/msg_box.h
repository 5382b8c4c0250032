#pragma once
// The one message-box function: caption, icon and buttons chosen by a kind, a button style and
// a language row; shown through the modal seam.
#include <QString>
#include <cstdint>

namespace tunedeck {

// Captions by language row (0 Japanese, 1 English) and kind.
inline constexpr const char* MsgCaptions[2][4] = {
    {"警告", "情報", "確認", "エラー"},
    {"Warning", "Information", "Question", "Error"},
};

// The numbered messages: message number 1 selects the first, 2 the second.
inline constexpr const char* MsgTexts[2] = {"DATA NAMEの入力", "DATA NAMEの変更ができます"};

// Icon flag by kind (exclamation, information, question, stop); other kinds show none.
inline constexpr unsigned MsgIconFlags[4] = {0x30, 0x40, 0x20, 0x10};
// Button flag by style (Abort/Retry/Ignore, OK+Help, OK, OK/Cancel, Retry/Cancel, Yes/No,
// Yes/No/Cancel); other styles show OK.
inline constexpr unsigned MsgButtonFlags[7] = {0x2, 0x4000, 0x0, 0x1, 0x5, 0x4, 0x3};

// Shows the box without an owner window and returns the identifier of the button that closed
// it. Message number 0, or one outside 1..2, shows `text`; a language outside 0..1 reads row 0.
int MsgBox(std::uint8_t kind, std::uint8_t style, std::int32_t message_number,
           std::int32_t language, const QString& text);

}  // namespace tunedeck
