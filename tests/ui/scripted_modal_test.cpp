#include "ui/scripted_modal.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QWidget>

#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck {
namespace {

using Kind = ModalInteraction::Kind;

class ScriptedModalTest : public ::testing::Test {
 protected:
  // The list is built after the seam and destroyed before it, so the callback may run only while
  // both exist, as it does during a test body.
  ScriptedModal seam_{[this](const QString& message) { failures_ << message; }};
  QStringList failures_;
};

TEST_F(ScriptedModalTest, AnswersInOrderAndRecordsEveryInteraction) {
  QWidget owner;
  // An answer can be a function; its checks run when the box is asked for, not here.
  seam_.AnswerMessageBox([&owner](const MessageBoxRequest& r) {
    EXPECT_EQ(r.owner, &owner);
    EXPECT_EQ(r.text, "text");
    EXPECT_EQ(r.caption, "caption");
    EXPECT_EQ(r.flags, mb::kYesNo | mb::kIconQuestion);
    return mb::IDNO;
  });
  seam_.AnswerDialog([](QDialog& d) {
    EXPECT_TRUE(d.isVisible());  // answered from within the real modal loop
    // The check box is created further down, before ExecDialog runs this answer. Without one in
    // the dialog, findChild would return null.
    d.findChild<QCheckBox*>()->setChecked(true);
    // Closing a visible QDialog rejects it, hence the Rejected result expected below.
    d.close();  // its close box
  });
  seam_.AnswerFileDialog([](const FileDialogRequest& r) {
    EXPECT_EQ(r.kind, FileDialogRequest::Kind::Save);
    return FileDialogResult{true, "/tmp/x.VXP", 2};
  });
  seam_.AnswerMessageBox(mb::IDOK);

  EXPECT_EQ(seam_.MessageBox(&owner, "text", "caption", mb::kYesNo | mb::kIconQuestion), mb::IDNO);
  QDialog dialog;
  dialog.setWindowTitle("Notice");
  auto* box = new QCheckBox(&dialog);
  EXPECT_EQ(seam_.ExecDialog(dialog), QDialog::Rejected);
  EXPECT_TRUE(box->isChecked());
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Save;
  const FileDialogResult file = seam_.FileDialog(&owner, request);
  EXPECT_TRUE(file.accepted);
  EXPECT_EQ(file.file_name, "/tmp/x.VXP");
  EXPECT_EQ(seam_.MessageBox(nullptr, "b", "", 0), mb::IDOK);

  const auto& log = seam_.Interactions();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, Kind::MessageBox);
  EXPECT_EQ(log[0].message_box.text, "text");
  EXPECT_EQ(log[0].result, mb::IDNO);
  EXPECT_EQ(log[1].kind, Kind::Dialog);
  EXPECT_EQ(log[1].dialog_class, "QDialog");
  EXPECT_EQ(log[1].dialog_title, "Notice");
  EXPECT_EQ(log[1].result, QDialog::Rejected);
  EXPECT_EQ(log[2].kind, Kind::FileDialog);
  EXPECT_EQ(log[2].file_parent, &owner);
  EXPECT_EQ(log[2].file_result.filter_index, 2);
  EXPECT_EQ(log[3].message_box.owner, nullptr);
  for (const ModalInteraction& i : log) {
    EXPECT_TRUE(i.answered);
  }
  EXPECT_EQ(seam_.PendingAnswers(), 0u);
  EXPECT_TRUE(failures_.isEmpty()) << failures_.join("\n").toStdString();
}

TEST_F(ScriptedModalTest, UnansweredInteractionsFailAndCancel) {
  QDialog dialog;
  EXPECT_EQ(seam_.MessageBox(nullptr, "lost", "c", mb::kOkCancel), mb::IDCANCEL);
  EXPECT_EQ(seam_.ExecDialog(dialog), QDialog::Rejected);
  FileDialogRequest request;
  // The index is set so that the cancelled result can be seen to carry the request's own value
  // back.
  request.filter_index = 2;
  const FileDialogResult file = seam_.FileDialog(nullptr, request);
  EXPECT_FALSE(file.accepted);
  EXPECT_EQ(file.filter_index, 2);

  ASSERT_EQ(failures_.size(), 3);
  EXPECT_TRUE(failures_[0].contains("lost"));
  ASSERT_EQ(seam_.Interactions().size(), 3u);
  for (const ModalInteraction& i : seam_.Interactions()) {
    EXPECT_FALSE(i.answered);
  }
}

TEST_F(ScriptedModalTest, AnswerOfAnotherKindFailsAndStaysQueued) {
  seam_.AnswerFileDialog(FileDialogResult{true, "x", 1});
  // The box offers only OK, yet the result is IDCANCEL, the same as for a box with no answer at
  // all.
  EXPECT_EQ(seam_.MessageBox(nullptr, "unexpected", "", mb::kOk), mb::IDCANCEL);
  ASSERT_EQ(failures_.size(), 1);
  EXPECT_TRUE(failures_[0].contains("file dialog"));
  EXPECT_EQ(seam_.PendingAnswers(), 1u);
  // The mismatch did not use up the answer, so the first request of the right kind still gets it.
  EXPECT_TRUE(seam_.FileDialog(nullptr, FileDialogRequest{}).accepted);
}

TEST_F(ScriptedModalTest, DialogLeftOpenByItsAnswerFailsWithoutHanging) {
  QDialog dialog;
  // The answer returns without closing the dialog, so ExecDialog has to end the modal loop itself,
  // hide the dialog and report the failure.
  seam_.AnswerDialog([](QDialog&) {});
  EXPECT_EQ(seam_.ExecDialog(dialog), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
  ASSERT_EQ(failures_.size(), 1);
  EXPECT_TRUE(failures_[0].contains("open"));
}

TEST(ScopedScriptedModalTest, InstallsAndRestoresTheSeam) {
  ModalSeam* real = &Modal();
  // The test needs a seam that is not scripted at the start; otherwise the comparison at the end
  // would say little about restoring the real one.
  EXPECT_EQ(dynamic_cast<ScriptedModal*>(real), nullptr);
  {
    testing::ScopedScriptedModal scripted;
    EXPECT_EQ(&Modal(), &*scripted);
    scripted->AnswerMessageBox(mb::IDYES);
    // The box is asked for through Modal(), as other code would do it. This also uses up the
    // answer, which would fail the scope's closing check if left queued.
    EXPECT_EQ(Modal().MessageBox(nullptr, "q", "", mb::kYesNo), mb::IDYES);
  }
  EXPECT_EQ(&Modal(), real);
}

}  // namespace
}  // namespace tunedeck
