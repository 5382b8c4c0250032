/*
 * Checks MsgBox by scripting the user's answer first, calling it, then reading back the one
 * request the modal scope recorded. One table covers how kind, style and language become a
 * caption, flags and a returned button; the other covers how the message number picks between a
 * built-in text and the caller's.
 */
#include "app/msg_box.h"

#include <gtest/gtest.h>

#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck {
namespace {

// Kind and style are int here so that the trace prints them as numbers; a uint8_t would stream as
// a character. They are narrowed at the call, so rows must stay within 0 to 255.
struct BoxCase {
  int kind, style, language;
  const char* caption;
  unsigned icon, buttons;
  int result;  // the button the user presses, handed back by MsgBox
};

TEST(MsgBoxTest, CaptionIconAndButtonsByKindStyleAndLanguage) {
  const BoxCase cases[] = {
      {3, 2, 0, "エラー", 0x10, 0x0, mb::IDOK},  // the parameter file's error box
      {0, 5, 1, "Warning", 0x30, 0x4, mb::IDYES},
      {0, 5, 1, "Warning", 0x30, 0x4, mb::IDNO},
      {0, 3, 0, "警告", 0x30, 0x1, mb::IDCANCEL},
      {1, 0, 0, "情報", 0x40, 0x2, mb::IDRETRY},
      {1, 4, 1, "Information", 0x40, 0x5, mb::IDRETRY},
      {2, 1, 1, "Question", 0x20, 0x4000, mb::IDOK},
      {2, 6, 0, "確認", 0x20, 0x3, mb::IDCANCEL},
      {3, 6, 1, "Error", 0x10, 0x3, mb::IDYES},
      {4, 2, 0, "", 0x0, 0x0, mb::IDOK},  // kind above 3: no icon, no caption
      {255, 3, 1, "", 0x0, 0x1, mb::IDOK},
      {0, 7, 0, "警告", 0x30, 0x0, mb::IDOK},  // style above 6: OK
      {1, 255, 1, "Information", 0x40, 0x0, mb::IDOK},
      {3, 2, 2, "エラー", 0x10, 0x0, mb::IDOK},  // language outside the table: row 0
      {2, 2, -1, "確認", 0x20, 0x0, mb::IDOK},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " style " << c.style << " language "
                                      << c.language << " result " << c.result);
    // A new scope for each row starts with no interactions, which is what lets index 0 mean this
    // row's box.
    testing::ScopedScriptedModal modal;
    modal->AnswerMessageBox(c.result);
    EXPECT_EQ(MsgBox(static_cast<std::uint8_t>(c.kind), static_cast<std::uint8_t>(c.style), 0,
                     c.language, "指定の場所には保存できません"),
              c.result);
    // Guards the index below; a failure here ends the whole test, so later rows do not run.
    ASSERT_EQ(modal->Interactions().size(), 1u);
    const MessageBoxRequest& shown = modal->Interactions()[0].message_box;
    EXPECT_EQ(shown.owner, nullptr);
    EXPECT_EQ(shown.caption, QString::fromUtf8(c.caption));
    // Icon and button bits share one word: the Warning rows with style 5 expect 0x30 | 0x4 = 0x34.
    EXPECT_EQ(shown.flags, c.icon | c.buttons);
    EXPECT_EQ(shown.text, QString::fromUtf8("指定の場所には保存できません"));
  }
}

TEST(MsgBoxTest, MessageNumberSelectsTheText) {
  // Only 1 and 2 replace the caller's text; 0, 3 and -1 let "given" through.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "given"}, {1, "DATA NAMEの入力"}, {2, "DATA NAMEの変更ができます"},
      {3, "given"}, {-1, "given"},
  };
  for (const auto& [number, expected] : cases) {
    SCOPED_TRACE(number);
    testing::ScopedScriptedModal modal;
    modal->AnswerMessageBox(mb::IDOK);
    MsgBox(1, 2, number, 0, "given");
    ASSERT_EQ(modal->Interactions().size(), 1u);
    EXPECT_EQ(modal->Interactions()[0].message_box.text, QString::fromUtf8(expected));
  }
  testing::ScopedScriptedModal modal;  // number 0 shows the text even when it is empty
  modal->AnswerMessageBox(mb::IDOK);
  MsgBox(1, 2, 0, 0, "");
  ASSERT_EQ(modal->Interactions().size(), 1u);
  EXPECT_EQ(modal->Interactions()[0].message_box.text, "");
}

}  // namespace
}  // namespace tunedeck
