// The Open and Save buttons of the parameter panel: the dialogs, the renaming, the questions and
// error boxes, and how a file's values reach the editor's controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/form.h"
#include "core/ini/ini_file.h"
#include "core/protocol/frames.h"
#include "ini/temp_dir.h"
#include "sim/virtual_device.h"
#include "ui/qt_app.h"
#include "ui/scripted_modal_scope.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::WriteBytes;

// What a file without section "Corvane" puts into the editor.
constexpr ParameterValues kFileDefaults{.STR1 = 100,
                                        .SPD1 = 100,
                                        .STR2 = 100,
                                        .SPD2 = 100,
                                        .STR3 = 100,
                                        .SPD3 = 100,
                                        .PUNCH = 5,
                                        .DBAND = 3,
                                        .DUMP = 1,
                                        .SAF = 100,
                                        .REVERSE = false,
                                        .PWM = false,
                                        .UPLIM = 11500,
                                        .LWLIM = 3500};

// Every value away from its factory value and from the file's defaults.
constexpr ParameterValues kSample{.STR1 = 11,
                                  .SPD1 = 22,
                                  .STR2 = 33,
                                  .SPD2 = 44,
                                  .STR3 = 55,
                                  .SPD3 = 66,
                                  .PUNCH = 7,
                                  .DBAND = 4,
                                  .DUMP = 1,
                                  .SAF = 200,
                                  .REVERSE = true,
                                  .PWM = true,
                                  .UPLIM = 9000,
                                  .LWLIM = 5000,
                                  .offset = 205};

// What Save must write for kSample: fixed key order, CRLF line ends, booleans as 0 or 1, and a
// blank line at the end. UPLIM goes out as LIM_L and LWLIM as LIM_R. The offset of 205 has no key,
// which is why tests that load a file add the offset to the expected values themselves.
constexpr std::string_view kSampleText =
    "[Corvane]\r\nSTR1=11\r\nSPD1=22\r\nSTR2=33\r\nSPD2=44\r\nSTR3=55\r\nSPD3=66\r\nPUNCH=7\r\n"
    "DBAND=4\r\nDUMP=1\r\nSAF=200\r\nREVERSE=1\r\nPWM=1\r\nLIM_L=9000\r\nLIM_R=5000\r\n\r\n";
// The same layout for the values SetUp puts into the editor. Tests that save without touching the
// editor compare with this text.
constexpr std::string_view kFactoryText =
    "[Corvane]\r\nSTR1=60\r\nSPD1=127\r\nSTR2=30\r\nSPD2=127\r\nSTR3=15\r\nSPD3=127\r\nPUNCH=1\r\n"
    "DBAND=2\r\nDUMP=2\r\nSAF=250\r\nREVERSE=0\r\nPWM=0\r\nLIM_L=11500\r\nLIM_R=3500\r\n\r\n";

const QString kCannotSave = QString::fromUtf8("指定の場所には保存できません");

// Every file below `folder`, relative to it.
std::set<std::string> FilesIn(const fs::path& folder) {
  // A set makes the comparison independent of the order in which the directory is walked.
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are left out, so an empty result means no files; a subfolder may still be there.
    if (!entry.is_directory()) {
      out.insert(fs::relative(entry.path(), folder).string());
    }
  }
  return out;
}

// Answers are queued on `modal` before the click that uses them, because the click runs the whole
// handler, dialog included, before it returns. Member order matters: `file` is built from `dir`,
// and `modal` is constructed before `form` and destroyed after it.
class FileButtonsTest : public ::testing::Test {
 protected:
  void SetUp() override { form.LoadDefaults(); }

  // The next file dialog returns `path`, with `filter` chosen.
  void Choose(const std::string& path, int filter = 1) {
    // The filter index counts from 1: 1 is *.VXP and 2 is *.*, following the pairs in the dialog's
    // filter string.
    modal->AnswerFileDialog(FileDialogResult{true, QString::fromStdString(path), filter});
  }
  void Open(const std::string& path) {
    Choose(path);
    form.OpenBtn->click();
  }
  void Save(const std::string& path, int filter = 1) {
    Choose(path, filter);
    form.SaveBtn->click();
  }
  const ModalInteraction& LastInteraction() const {
    EXPECT_FALSE(modal->Interactions().empty());
    // A file dialog and a message box are recorded as separate interactions, so after a save that
    // asked or complained this is the box, not the dialog before it.
    return modal->Interactions().back();
  }
  // Selecting one button of a pair must deselect the other.
  void ExpectOneButtonPerPair() const {
    // Comparing the two states for inequality fails when both buttons are on as well as when both
    // are off.
    EXPECT_NE(form.DUMP_1->Checked(), form.DUMP_2->Checked());
    EXPECT_NE(form.RCV_ON->Checked(), form.RCV_OFF->Checked());
    EXPECT_NE(form.DPWM_ON->Checked(), form.DPWM_OFF->Checked());
  }

  testing::ScopedScriptedModal modal;
  testing::TempDir dir;
  std::string file = dir.File("p.VXP");
  TForm1 form;
};

// Takes the values by copy, so the shared constants can be passed in and stay as they are.
ParameterValues WithOffset(ParameterValues v, int offset) {
  v.offset = offset;
  return v;
}

TEST_F(FileButtonsTest, SaveWritesTheFileByteForByteAndOpenRestoresEveryValue) {
  // The controls set below the editor values get contents of their own here, so that the checks
  // after loading can tell "left alone" from "reset".
  form.SetEditorValues(kSample, true);
  form.Move_E->SetText(QStringLiteral("8000"));
  form.Stretch->SetPosition(20);
  form.SetStatusText(QStringLiteral("COM OFF"));

  Save(file);
  EXPECT_EQ(ReadBytes(file), kSampleText);
  EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"p.VXP"}) << "no temporary file is left";

  // The offset and the live controls are not in the file: loading leaves them alone.
  form.LoadDefaults();
  // 150 differs from the 205 in kSample, so an offset changed by the load would show in the
  // comparison.
  form.SetOffset(150);
  Open(file);
  EXPECT_EQ(form.EditorValues(), WithOffset(kSample, 150));
  ExpectOneButtonPerPair();
  EXPECT_EQ(form.STR1_E->Text(), QStringLiteral("11"));
  EXPECT_EQ(form.LWLIM_E->Text(), QStringLiteral("5000"));
  EXPECT_EQ(form.OFFSET_E->Text(), QStringLiteral("150"));
  EXPECT_EQ(form.Move_E->Text(), QStringLiteral("8000"));
  EXPECT_EQ(form.Stretch->Position(), 20);
  EXPECT_EQ(form.StatusText(), QStringLiteral("COM OFF"));

  // Both dialogs were shown by the window with their filter, and keep the name chosen.
  ASSERT_EQ(modal->Interactions().size(), 2u);
  // Interactions are kept in the order they happened: the save came first, then the open.
  const FileDialogRequest& save = modal->Interactions()[0].file_request;
  const FileDialogRequest& open = modal->Interactions()[1].file_request;
  EXPECT_EQ(save.kind, FileDialogRequest::Kind::Save);
  EXPECT_EQ(open.kind, FileDialogRequest::Kind::Open);
  for (const FileDialogRequest* r : {&save, &open}) {
    EXPECT_EQ(r->filter, QStringLiteral("*.VXP|*.VXP|*.*|*.*"));
    EXPECT_EQ(r->filter_index, 1);
    EXPECT_TRUE(r->overwrite_prompt && r->create_prompt && r->path_must_exist);
  }
  EXPECT_EQ(modal->Interactions()[0].file_parent, &form);
  EXPECT_EQ(form.OpenDialog1.file_name, QString::fromStdString(file));
  EXPECT_EQ(form.SaveDialog1.file_name, QString::fromStdString(file));
}

struct LoadCase {
  // Becomes part of the test's name through the generator at the end of the instantiation, so it
  // must be unique and made of characters googletest accepts in a name.
  const char* name;
  const char* text;
  // A plain function pointer, so the lambdas given for it cannot capture anything.
  void (*expect)(ParameterValues& v);  // the changes from kFileDefaults
};

// googletest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LoadTest : public FileButtonsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, TheFilesValuesReachTheControlsClampedWithTheTablesDefaults) {
  const LoadCase& c = GetParam();
  // A key absent from the file takes the file default rather than keeping the editor's value, so
  // each case lists just its differences from those defaults.
  ParameterValues expected = kFileDefaults;
  c.expect(expected);
  WriteBytes(file, c.text);

  // From two editors: every radio pair and scroll bar starts away from its expected value in
  // at least one of them, so a value that is not applied shows.
  ParameterValues far;
  // Neither start is enough alone. LimLBelowRange expects UPLIM 8000, where `far` already stands,
  // so the factory start at 11500 has to show the change; in cases without LIM_L the expected
  // 11500 is the factory value, and `far` has to show it.
  far.STR1 = far.SPD1 = far.STR2 = far.SPD2 = far.STR3 = far.SPD3 = 2;
  far.PUNCH = 10;
  far.DBAND = 5;
  far.DUMP = 1;
  far.SAF = 255;
  far.REVERSE = far.PWM = true;
  far.UPLIM = 8000;
  far.LWLIM = 6000;
  for (const ParameterValues& start : {ParameterValues{}, far}) {
    SCOPED_TRACE(start == far ? "from the far values" : "from the factory values");
    form.SetEditorValues(WithOffset(start, 205), true);
    // The boxes must agree with their bars before the load. A loaded value equal to the bar's
    // position leaves the box's text alone, so stale text would survive and fail the comparison
    // below.
    form.RefreshEdits();
    Open(file);
    EXPECT_EQ(form.EditorValues(), WithOffset(expected, 205));
    ExpectOneButtonPerPair();
    // Not a plain range: 8 and 10 are left out. DUMP, REVERSE and PWM are button pairs and are
    // checked by ExpectOneButtonPerPair instead.
    for (int tag : {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 12}) {
      EXPECT_EQ(form.BoundEdit(tag)->Text(), QString::number(form.BoundScrollBar(tag)->Position()))
          << "tag " << tag;
    }
  }
}

// Out-of-range numbers go to the nearest limit: STR1=500 gives 127 and STR1=0 gives 1. DUMP
// differs: 0 and 3 both become 2, while a missing DUMP becomes 1. Any nonzero number such as
// REVERSE=2 counts as true; REVERSE=on falls back to false, and the PWM line after it is still
// read.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadTest,
    ::testing::Values(
        LoadCase{"Str1AboveMax", "[Corvane]\r\nSTR1=500\r\n",
                 [](ParameterValues& v) { v.STR1 = 127; }},
        LoadCase{"Str1Zero", "[Corvane]\r\nSTR1=0\r\n", [](ParameterValues& v) { v.STR1 = 1; }},
        LoadCase{"SafBelowMin", "[Corvane]\r\nSAF=5\r\n", [](ParameterValues& v) { v.SAF = 10; }},
        LoadCase{"LimLBelowRange", "[Corvane]\r\nLIM_L=7000\r\n",
                 [](ParameterValues& v) { v.UPLIM = 8000; }},
        LoadCase{"LimRAboveRange", "[Corvane]\r\nLIM_R=9000\r\n",
                 [](ParameterValues& v) { v.LWLIM = 6000; }},
        LoadCase{"Dump2", "[Corvane]\r\nDUMP=2\r\n", [](ParameterValues& v) { v.DUMP = 2; }},
        LoadCase{"Dump0", "[Corvane]\r\nDUMP=0\r\n", [](ParameterValues& v) { v.DUMP = 2; }},
        LoadCase{"Dump3", "[Corvane]\r\nDUMP=3\r\n", [](ParameterValues& v) { v.DUMP = 2; }},
        LoadCase{"DumpMissing", "[Corvane]\r\nPUNCH=9\r\n",
                 [](ParameterValues& v) { v.PUNCH = 9; }},
        LoadCase{"Reverse2", "[Corvane]\r\nREVERSE=2\r\n",
                 [](ParameterValues& v) { v.REVERSE = true; }},
        LoadCase{"ReverseNotANumber", "[Corvane]\r\nREVERSE=on\r\nPWM=1\r\n",
                 [](ParameterValues& v) { v.PWM = true; }},
        LoadCase{"EmptyFile", "", [](ParameterValues&) {}},
        LoadCase{"NoSection", "[Corvn]\r\nSTR1=50\r\nCommPort=3\r\n", [](ParameterValues&) {}},
        LoadCase{"AnyCaseAndSpacesAroundTheEqualsSign",
                 "[cOrVaNe]\r\n  str1 =  42\r\nLim_L= 9999 \r\nrEvErSe\t=\t1\r\ndbAnd=2\r\n",
                 [](ParameterValues& v) {
                   // Section and key names match in any case, and spaces or tabs around the key,
                   // the equals sign and the value are dropped: "Lim_L= 9999 " loads as 9999.
                   v.STR1 = 42;
                   v.UPLIM = 9999;
                   v.REVERSE = true;
                   v.DBAND = 2;
                 }}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST_F(FileButtonsTest, AValueEqualToThePositionLeavesTheEditBoxsText) {
  form.STR1->SetPosition(100);
  // 127 is the top of the range, so the file's 500 is clamped to the position the bar already has
  // and nothing moves.
  form.SPD1->SetPosition(127);
  for (TEdit* edit : {form.STR1_E, form.SPD1_E, form.STR2_E}) {
    // Set after the bars are placed, so that only the load can replace the text.
    edit->SetText(QStringLiteral("typed"));
  }
  WriteBytes(file, "[Corvane]\r\nSTR1=100\r\nSPD1=500\r\n");  // SPD1 clamps to where it is
  Open(file);
  EXPECT_EQ(form.STR1_E->Text(), QStringLiteral("typed"));
  EXPECT_EQ(form.SPD1_E->Text(), QStringLiteral("typed"));
  EXPECT_EQ(form.STR2_E->Text(), QStringLiteral("100")) << "STR2 moved from 30 to its default";
}

TEST_F(FileButtonsTest, OpeningANameThatDoesNotExistLoadsTheDefaultsAndCreatesNothing) {
  form.SetEditorValues(kSample, true);
  Open(dir.File("new.VXP"));
  // A missing file loads like an empty one: each value takes its file default, and the offset
  // stays at the sample's 205.
  EXPECT_EQ(form.EditorValues(), WithOffset(kFileDefaults, kSample.offset));
  EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST_F(FileButtonsTest, CancelInEitherDialogChangesNothing) {
  form.SetEditorValues(kSample, true);
  // Copies, because the form's dialog objects are updated in place when a name is accepted.
  const FileDialogRequest open_before = form.OpenDialog1;
  const FileDialogRequest save_before = form.SaveDialog1;
  // The cancelled result carries filter 2 and an empty name, so a handler that stored them in
  // spite of the cancel would be caught below.
  modal->AnswerFileDialog(FileDialogResult{false, QString(), 2});
  form.OpenBtn->click();
  modal->AnswerFileDialog(FileDialogResult{false, QString(), 2});
  form.SaveBtn->click();
  EXPECT_EQ(modal->Interactions().size(), 2u);
  EXPECT_EQ(form.EditorValues(), kSample);
  EXPECT_TRUE(FilesIn(dir.Path()).empty());
  EXPECT_EQ(form.OpenDialog1.file_name, open_before.file_name);
  EXPECT_EQ(form.OpenDialog1.filter_index, open_before.filter_index);
  EXPECT_EQ(form.SaveDialog1.file_name, save_before.file_name);
  EXPECT_EQ(form.SaveDialog1.filter_index, save_before.filter_index);
}

TEST_F(FileButtonsTest, FilterOneSavesUnderTheVxpExtensionAndTheDialogProposesIt) {
  struct Case {
    const char* typed;
    int filter;
    const char* saved;
  };
  // With filter 1 the part after the last dot of the file name is replaced, or the extension is
  // added if there is none: "a.b.c" becomes "a.b.VXP". A dot in a folder name does not count, so
  // "v1.2/abc" becomes "v1.2/abc.VXP". Filter 2 keeps the name as typed.
  const Case cases[] = {
      {"abc.txt", 1, "abc.VXP"}, {"abc", 1, "abc.VXP"},       {"abc.vxp", 1, "abc.VXP"},
      {"abc.txt", 2, "abc.txt"}, {"abc", 2, "abc"},           {"v1.2/abc", 1, "v1.2/abc.VXP"},
      {"a.b.c", 1, "a.b.VXP"},   {"v1.2/abc", 2, "v1.2/abc"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " with filter " + std::to_string(c.filter));
    // Three of the cases save abc.VXP. A folder for each keeps one case's file from raising the
    // overwrite question in the next.
    const fs::path folder = dir.Path() / ("case" + std::to_string(n++));
    // Saving into a missing folder fails, so the subfolder has to exist first. FilesIn skips
    // folders, so it does not disturb the expected set.
    fs::create_directories(folder / "v1.2");
    const QString saved = QString::fromStdString((folder / c.saved).string());

    Save((folder / c.typed).string(), c.filter);
    std::set<std::string> expected{c.saved};
    EXPECT_EQ(FilesIn(folder), expected);
    EXPECT_EQ(ReadBytes((folder / c.saved).string()), kFactoryText);
    EXPECT_EQ(form.SaveDialog1.file_name, saved);
    EXPECT_EQ(form.SaveDialog1.filter_index, c.filter);

    // The next save proposes the name saved under, with the filter last chosen.
    modal->AnswerFileDialog(FileDialogResult{false, QString(), c.filter});
    // This dialog is cancelled, but its request is still recorded, which is enough to see what it
    // proposed.
    form.SaveBtn->click();
    EXPECT_EQ(LastInteraction().file_request.file_name, saved);
    EXPECT_EQ(LastInteraction().file_request.filter_index, c.filter);
  }
}

TEST_F(FileButtonsTest, AFileOfTheRenamedNameIsOverwrittenOnlyAfterAYes) {
  const std::string vxp = dir.File("abc.VXP");
  const std::string old_text = "[Old]\r\nA=1\r\n";
  WriteBytes(vxp, old_text);

  // The dialog's own overwrite prompt concerns the name typed, "abc", which does not exist. The
  // renamed "abc.VXP" does, so the form has to ask about it itself.
  Choose(dir.File("abc"));
  modal->AnswerMessageBox(mb::IDNO);
  form.SaveBtn->click();
  EXPECT_EQ(ReadBytes(vxp), old_text);
  EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"abc.VXP"});
  const MessageBoxRequest& question = LastInteraction().message_box;
  EXPECT_EQ(question.caption, QString::fromUtf8("確認"));
  EXPECT_EQ(question.flags, mb::kIconQuestion | mb::kYesNo);
  // The question must name the file that would be replaced, with its full path, not the name
  // typed.
  EXPECT_TRUE(question.text.contains(QString::fromStdString(vxp))) << question.text.toStdString();

  Choose(dir.File("abc.txt"));
  modal->AnswerMessageBox(mb::IDYES);
  form.SaveBtn->click();
  EXPECT_EQ(ReadBytes(vxp), kFactoryText);
  EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"abc.VXP"});

  // No second question when the dialog already asked about this very name, or when the
  // renamed name is free (the scripted seam fails the test on an unexpected box).
  form.SetEditorValues(kSample, true);
  Save(vxp);
  // The file held the factory text until now, so finding the sample text proves that this save
  // rewrote it.
  EXPECT_EQ(ReadBytes(vxp), kSampleText);
  Save(dir.File("other"));
  EXPECT_EQ(ReadBytes(dir.File("other.VXP")), kSampleText);
}

TEST_F(FileButtonsTest, SavingOverAFileWithOtherSectionsKeepsOnlyCorvane) {
  WriteBytes(file,
             "; notes\r\n[Other]\r\nA=1\r\n[corvane]\r\nSTR1=5\r\nEXTRA=9\r\nnot a key\r\n"
             "[More]\r\nB=2\r\n");
  Save(file);
  // The file is written afresh, not merged: the comment, the other sections, EXTRA and the stray
  // line are gone, the section name has its usual case, and STR1 is the editor's 60, not the old
  // 5.
  EXPECT_EQ(ReadBytes(file), kFactoryText);
}

TEST_F(FileButtonsTest, APlaceThatCannotBeWrittenShowsTheErrorBoxAndWritesNothing) {
  // chmod does not stop root, so the places are made unwritable by their paths.
  const std::string plain = dir.File("plain.txt");
  WriteBytes(plain, "text");
  form.SetEditorValues(kSample, true);
  // The first target lies in a folder that does not exist; the second treats a plain file as a
  // folder.
  for (const std::string& target : {dir.File("missing/abc.VXP"), plain + "/abc.VXP"}) {
    SCOPED_TRACE(target);
    Choose(target);
    modal->AnswerMessageBox(mb::IDOK);
    form.SaveBtn->click();
    const MessageBoxRequest& box = LastInteraction().message_box;
    EXPECT_EQ(box.text, kCannotSave);
    EXPECT_EQ(box.caption, QString::fromUtf8("エラー"));
    EXPECT_EQ(box.flags, mb::kIconHand | mb::kOk);
    // Also rules out a leftover temporary file after the failed write.
    EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"plain.txt"});
    EXPECT_EQ(ReadBytes(plain), "text");
    EXPECT_EQ(form.EditorValues(), kSample);
  }
}

TEST_F(FileButtonsTest, AFileThatCannotBeReadGoesToTheDefaultErrorReport) {
  // A folder under the chosen name exists but cannot be read as a file.
  const std::string folder = dir.File("folder.VXP");
  fs::create_directory(folder);
  std::string error_text;
  try {
    // The expected wording is taken from IniFile itself, so the test does not depend on a fixed or
    // platform-specific message.
    IniFile probe(folder);
  } catch (const IniFileError& e) {
    error_text = e.what();
  }
  // Stays empty if the probe did not throw, in which case the comparisons below would mean
  // nothing.
  ASSERT_FALSE(error_text.empty());
  form.SetEditorValues(kSample, true);

  // Save meets the same read error as Open when the chosen name already exists, so both must
  // report it the same way.
  for (TSpeedButton* button : {form.OpenBtn, form.SaveBtn}) {
    SCOPED_TRACE(button == form.OpenBtn ? "Open" : "Save");
    // The name already ends in .VXP, so Save does not rename it and asks no overwrite question;
    // the one box answer queued next is for the error report.
    Choose(folder);
    modal->AnswerMessageBox(mb::IDOK);
    button->click();
    const MessageBoxRequest& report = LastInteraction().message_box;
    EXPECT_EQ(report.text, QString::fromStdString(error_text)) << "not the cannot-save box";
    EXPECT_EQ(report.flags, mb::kIconHand | mb::kOk);
    EXPECT_EQ(form.EditorValues(), kSample);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(FilesIn(dir.Path()).empty()) << "nothing written beside it";
  }
  // Called on its own, the handler lets the error through to its caller.
  Choose(folder);
  // The handler does not catch the error. In the loop above, the report box appeared because the
  // call came through the button's click.
  EXPECT_THROW(form.OpenBtnClick(form.OpenBtn), IniFileError);
  Choose(folder);
  EXPECT_THROW(form.SaveBtnClick(form.SaveBtn), IniFileError);
}

TEST_F(FileButtonsTest, TheFocusMovesToThePanelBeforeTheDialogOpens) {
  form.show();
  form.activateWindow();
  // Window activation arrives through the event loop, so it is given up to 50 rounds. Without an
  // active window, setFocus would not give the edit box the focus and the test could not see it
  // leave.
  for (int i = 0; i < 50 && QApplication::activeWindow() != &form; ++i) {
    QApplication::processEvents();
  }
  ASSERT_EQ(QApplication::activeWindow(), &form);

  std::vector<std::string> events;
  form.STR1_E->OnExit = [&](TEdit*) { events.push_back("exit"); };
  for (TSpeedButton* button : {form.OpenBtn, form.SaveBtn}) {
    events.clear();
    form.STR1_E->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(form.STR1_E->hasFocus());
    // A callback in place of a fixed result runs at the moment the dialog would open, so it sees
    // where the focus is just then.
    modal->AnswerFileDialog([&](const FileDialogRequest&) {
      events.push_back(form.OrlixPanel->hasFocus() ? "dialog, panel focused" : "dialog");
      return FileDialogResult{};
    });
    button->click();
    // Exact order: the edit box's exit handling has finished before the dialog appears, and it ran
    // once.
    EXPECT_EQ(events, (std::vector<std::string>{"exit", "dialog, panel focused"}));
  }
  form.hide();
}

TEST_F(FileButtonsTest, OpenAndSaveSendNothingToTheDevice) {
  VirtualDevice device;
  const std::string path = device.Start();
  // Resolves any port number to the virtual device's path, so port 1 below needs no settings file.
  form.CommX1.SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
  form.CommX1.SetPortNo(1);
  form.CommX1.Open();
  // Closes the port when the test body ends, also after a failed ASSERT. Locals are destroyed in
  // reverse order, so this happens before `device` goes, whereas `form` belongs to the fixture and
  // outlives both.
  struct ClosePort {
    TCommX& port;
    ~ClosePort() { port.Close(); }
  } close_port{form.CommX1};
  form.SetStatusText(QStringLiteral("COM1 OK"));

  form.SetEditorValues(kSample, true);
  Save(file);
  Open(file);
  EXPECT_EQ(form.StatusText(), QStringLiteral("COM1 OK"));

  // A frame sent now is the first the device sees only if nothing went out before it.
  const Frame probe = PositionFrame(IndexForId(device.Id()), 4321);
  // Built from the iterator range, so a zero byte in the frame does not cut the string short.
  ASSERT_TRUE(form.CommX1.SendText(std::string(probe.begin(), probe.end())));
  // The device receives the frame on its own time, so its log is read only once it holds an entry.
  ASSERT_TRUE(device.WaitForLog(1, std::chrono::seconds(10)));
  EXPECT_EQ(device.Log().front().bytes, probe);
}

}  // namespace
}  // namespace tunedeck
