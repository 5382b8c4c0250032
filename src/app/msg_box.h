#pragma once
// The one message-box function: caption, icon and buttons chosen by a kind, a button style and
// a language row; shown through the modal seam.
#include <QCoreApplication>
#include <QString>
#include <cstdint>

namespace tunedeck {

// Captions by language row (0 Japanese, 1 English) and kind. Row 0 is the window's language:
// it is shown through the translation of the language in effect.
inline constexpr const char* MsgCaptions[2][4] = {
    {QT_TRANSLATE_NOOP("tunedeck::MsgBox", "警告"), QT_TRANSLATE_NOOP("tunedeck::MsgBox", "情報"),
     QT_TRANSLATE_NOOP("tunedeck::MsgBox", "確認"),
     QT_TRANSLATE_NOOP("tunedeck::MsgBox", "エラー")},
    {"Warning", "Information", "Question", "Error"},
};

// The numbered messages: message number 1 selects the first, 2 the second. Translated like the
// captions of row 0.
inline constexpr const char* MsgTexts[2] = {
    QT_TRANSLATE_NOOP("tunedeck::MsgBox", "DATA NAMEの入力"),
    QT_TRANSLATE_NOOP("tunedeck::MsgBox", "DATA NAMEの変更ができます")};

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
