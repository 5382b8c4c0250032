/*
 * Checks an ini store from both ends: how numbers and lines are understood, and which bytes a
 * flush leaves on disk. A typical test puts raw bytes into a temporary directory, builds an
 * IniFile on that path, which reads the text at once, and then queries it or changes it in memory.
 * Changes reach the disk only through UpdateFile, which throws IniFileError on failure, or
 * TryUpdateFile, which returns false. Flush tests often compare the directory listing too, so a
 * leftover temporary file fails them. Tests that need a size limit or an unprivileged user flush
 * in a forked child and learn the result from its exit code.
 */
#include "core/ini/ini_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "ini/temp_dir.h"

namespace tunedeck {
namespace {

using namespace std::string_literals;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// ParseNumber

struct NumberCase {
  // A std::string rather than a C string, so that a text may contain a NUL byte, as in the case
  // "12\0"s.
  std::string text;
  std::int32_t expected;  // kFallback where the text is refused
};
// No accepted text in the table has this value, so a result of -999 can only mean that the text
// was refused.
constexpr std::int32_t kFallback = -999;

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, FollowsTheNumberRule) {
  EXPECT_EQ(ParseNumber(GetParam().text, kFallback), GetParam().expected)
      << "text \"" << GetParam().text << "\"";
}

// The sign counts before the range is checked: $80000000 is 2147483648, one too many and refused,
// while -$80000000 is exactly INT32_MIN and accepted. Blanks may lead but not follow the number or
// part it from its sign, and a tab is refused even in front.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseNumberTest,
    ::testing::Values(
        // decimal, blanks, sign
        NumberCase{"0", 0}, NumberCase{"42", 42}, NumberCase{"007", 7}, NumberCase{" 42", 42},
        NumberCase{"   -5", -5}, NumberCase{"+7", 7}, NumberCase{"-0", 0},
        NumberCase{"2147483647", INT32_MAX}, NumberCase{"-2147483648", INT32_MIN},
        // hexadecimal, every prefix, both letter cases, with a sign
        NumberCase{"$7F", 127}, NumberCase{"$7f", 127}, NumberCase{"x1f", 31},
        NumberCase{"X1F", 31}, NumberCase{"0x10", 16}, NumberCase{"0X10", 16},
        NumberCase{"-$10", -16}, NumberCase{"+0x10", 16}, NumberCase{" $0", 0},
        NumberCase{"$7FFFFFFF", INT32_MAX}, NumberCase{"-$80000000", INT32_MIN},
        // out of range
        NumberCase{"2147483648", kFallback}, NumberCase{"-2147483649", kFallback},
        NumberCase{"$80000000", kFallback}, NumberCase{"$FFFFFFFF", kFallback},
        NumberCase{"99999999999999999999999", kFallback},
        // not a whole number
        NumberCase{"", kFallback}, NumberCase{" ", kFallback}, NumberCase{"-", kFallback},
        NumberCase{"$", kFallback}, NumberCase{"x", kFallback}, NumberCase{"0x", kFallback},
        NumberCase{"42 ", kFallback}, NumberCase{"4x", kFallback}, NumberCase{"4 2", kFallback},
        NumberCase{"- 5", kFallback}, NumberCase{"--1", kFallback}, NumberCase{"\t5", kFallback},
        NumberCase{"1.5", kFallback}, NumberCase{"$G", kFallback}, NumberCase{"0x-1", kFallback},
        NumberCase{"$$1", kFallback}, NumberCase{"0b1", kFallback}, NumberCase{"1e3", kFallback},
        NumberCase{"12\0"s, kFallback}, NumberCase{"\xEF\xBC\x91"s, kFallback}));

// ---------------------------------------------------------------------------------------------
// Reading

class IniFileTest : public ::testing::Test {
 protected:
  // Each call overwrites the same t.ini. An object loaded earlier must keep its own contents,
  // which the stability test relies on when it compares two of them.
  IniFile Load(std::string_view bytes) {
    const std::string path = dir_.File("t.ini");
    WriteBytes(path, bytes);
    return IniFile(path);
  }
  // The fixture is built anew for each test, so the directory starts without files of another
  // test; the exact listings further down need that.
  TempDir dir_;
};

struct ReadCase {
  const char* what;
  // Holds NUL bytes in some cases, which a plain C string would cut short.
  std::string text;
  const char* section;
  const char* key;
  std::int32_t expected;  // kDefault when the default applies
};
// Differs from every number written in the cases, so it shows that the default was used and not a
// value found in the text.
constexpr std::int32_t kDefault = 77;

TEST_F(IniFileTest, ReadsIntegersByTheLineRules) {
  // A line that is no proper section header does not end the current section: after "[B" the key x
  // still belongs to A. In "CommPort==3" the value is "=3", which is no number, so the default
  // applies. NUL bytes are trimmed at the ends like blanks, but one inside a value spoils the
  // number.
  const ReadCase cases[] = {
      {"CR LF", "[Corvn]\r\nCommPort=3\r\n", "Corvn", "CommPort", 3},
      {"LF only", "[Corvn]\nCommPort=3\n", "Corvn", "CommPort", 3},
      {"CR only", "[Corvn]\rA=1\rCommPort=3\r", "Corvn", "CommPort", 3},
      {"no final line end", "[Corvn]\r\nCommPort=3", "Corvn", "CommPort", 3},
      {"LF CR is two line ends", "[Corvn]\n\rCommPort=3\n\r", "Corvn", "CommPort", 3},
      {"names in any case", "[corVN]\r\ncommport=3\r\n", "CORVN", "COMMPORT", 3},
      {"blanks around =", "[Corvn]\r\nCommPort  =  3\r\n", "Corvn", "CommPort", 3},
      {"tabs and blanks trimmed", "  [Corvn]\t\r\n\t CommPort\t=\t3 \t\r\n", "Corvn", "CommPort",
       3},
      {"section name trimmed", "[  Corvn  ]\r\nCommPort=3\r\n", "Corvn", "CommPort", 3},
      {"comment skipped", "[Corvn]\r\n;CommPort=5\r\n", "Corvn", "CommPort", kDefault},
      {"indented comment skipped", "[Corvn]\r\n   ;CommPort=5\r\nCommPort=4\r\n", "Corvn",
       "CommPort", 4},
      {"empty lines skipped", "\r\n\r\n[Corvn]\r\n\r\n\r\nCommPort=3\r\n", "Corvn", "CommPort", 3},
      {"lines before the first section skipped", "CommPort=9\r\n[Corvn]\r\n", "Corvn", "CommPort",
       kDefault},
      {"missing key", "[Corvn]\r\nStartMsg=1\r\n", "Corvn", "CommPort", kDefault},
      {"missing section", "[Other]\r\nCommPort=3\r\n", "Corvn", "CommPort", kDefault},
      {"key of another section", "[Corvn]\r\n[Other]\r\nCommPort=3\r\n", "Corvn", "CommPort",
       kDefault},
      {"hexadecimal 0x", "[Corvn]\r\nCommPort=0x3\r\n", "Corvn", "CommPort", 3},
      {"hexadecimal $", "[Corvn]\r\nCommPort=$1F\r\n", "Corvn", "CommPort", 31},
      {"negative", "[Corvn]\r\nCommPort=-5\r\n", "Corvn", "CommPort", -5},
      {"not a number", "[Corvn]\r\nCommPort=abc\r\n", "Corvn", "CommPort", kDefault},
      {"digits then text", "[Corvn]\r\nCommPort=3x\r\n", "Corvn", "CommPort", kDefault},
      {"empty value", "[Corvn]\r\nCommPort=\r\n", "Corvn", "CommPort", kDefault},
      {"only the first = splits", "[Corvn]\r\nCommPort==3\r\n", "Corvn", "CommPort", kDefault},
      {"duplicate key: first wins", "[Corvn]\r\nCommPort=1\r\ncommport=2\r\n", "Corvn", "CommPort",
       1},
      {"duplicate section merged", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n[a]\r\nz=3\r\n", "A", "z", 3},
      {"merged section: first key wins", "[A]\r\nx=1\r\n[A]\r\nx=2\r\n", "A", "x", 1},
      {"line without = is no key", "[A]\r\nx\r\nx=4\r\n", "A", "x", 4},
      {"unclosed bracket is no section", "[A]\r\n[B\r\nx=5\r\n", "A", "x", 5},
      {"text after ] is no section", "[A]\r\n[B]x\r\nx=6\r\n", "A", "x", 6},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[A]\r\nx=7\r\n", "A", "x", 7},
      {"NUL bytes at the ends trimmed", "[A]\r\nx=8\0\0\r\n"s, "A", "x", 8},
      {"NUL byte inside a value", "[A]\r\nx=8\0 9\r\n"s, "A", "x", kDefault},
      {"NUL bytes in other lines", "\0\0\0\r\n[A]\0\r\n\0y\0=\0\r\nx=9\r\n"s, "A", "x", 9},
      {"binary bytes around", "\xFF\xFE\x80\r\n[A]\r\n\xC3\x28=1\r\nx=10\r\n\x01\x02\r\n", "A", "x",
       10},
      {"empty file", "", "A", "x", kDefault},
      {"empty section name", "[]\r\nx=11\r\n", "", "x", 11},
  };
  for (const ReadCase& c : cases) {
    // Names the failing case in the report, since the whole table runs inside one test.
    SCOPED_TRACE(c.what);
    const IniFile ini = Load(c.text);
    EXPECT_EQ(ini.ReadInteger(c.section, c.key, kDefault), c.expected);
  }
}

TEST_F(IniFileTest, ReadsBooleansAsIntegers) {
  const IniFile ini = Load(
      "[Corvn]\r\nzero=0\r\none=1\r\ntwo=2\r\nminus=-1\r\nhex=$0\r\n"
      "word=yes\r\n");
  // Each of these five passes the opposite of the expected result as the default, so the answer
  // must come from the file. Any number but zero is true, 2 and -1 included, and $0 is false
  // because the integer rules apply.
  EXPECT_FALSE(ini.ReadBool("Corvn", "zero", true));
  EXPECT_TRUE(ini.ReadBool("Corvn", "one", false));
  EXPECT_TRUE(ini.ReadBool("Corvn", "two", false));
  EXPECT_TRUE(ini.ReadBool("Corvn", "minus", false));
  EXPECT_FALSE(ini.ReadBool("Corvn", "hex", true));
  // Words such as "yes" have no meaning of their own: the two calls on the same key return
  // whichever default they are given.
  EXPECT_TRUE(ini.ReadBool("Corvn", "word", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("Corvn", "word", false));
  EXPECT_TRUE(ini.ReadBool("Corvn", "missing", true));
  EXPECT_FALSE(ini.ReadBool("Nowhere", "one", false));
}

TEST_F(IniFileTest, ReadsStringsAndSections) {
  const IniFile ini = Load(
      "junk\r\n[Ports]\r\nCOM1 = /dev/pts/3 \r\nCOM2=a=b\r\n[corvn]\r\n"
      "[PORTS]\r\nCOM3=x\r\n");
  EXPECT_EQ(ini.ReadString("ports", "com1", "-"), "/dev/pts/3");
  // Only the first = parts key from value, so later ones stay in the string.
  EXPECT_EQ(ini.ReadString("Ports", "COM2", "-"), "a=b");
  EXPECT_EQ(ini.ReadString("Ports", "COM3", "-"), "x");  // from the merged second [PORTS]
  EXPECT_EQ(ini.ReadString("Ports", "COM4", "-"), "-");
  // Sections are listed in the order they first appear and spelt as they were then, so the later
  // [PORTS] adds no entry. A section without keys is listed too.
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Ports", "corvn"}));
  EXPECT_TRUE(ini.SectionExists("CORVN"));
  EXPECT_FALSE(ini.SectionExists("junk"));
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(IniFileTest, MissingFileIsEmptyAndNotCreated) {
  const std::string path = dir_.File("none.ini");
  const IniFile ini(path);
  EXPECT_EQ(ini.FileName(), path);
  EXPECT_TRUE(ini.Sections().empty());
  EXPECT_EQ(ini.ReadInteger("Corvn", "CommPort", 5), 5);
  // Building and reading the object must leave the disk alone; only a flush creates the file.
  EXPECT_FALSE(fs::exists(path));
  // Below a missing folder, or below a regular file: also just empty.
  EXPECT_TRUE(IniFile(dir_.File("no/such/dir/x.ini")).Sections().empty());
  // With a regular file in the place of a folder the path fails in another way than with a missing
  // folder, yet it has to count as a missing file too.
  WriteBytes(dir_.File("plain"), "x");
  EXPECT_TRUE(IniFile(dir_.File("plain/x.ini")).Sections().empty());
}

TEST_F(IniFileTest, UnreadablePathsThrowWithThePath) {
  const std::string folder = dir_.File("folder.ini");
  fs::create_directory(folder);
  // Nobody writes to this pipe. A plain blocking open for reading would wait for a writer and hang
  // the test instead of failing it.
  const std::string fifo = dir_.File("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir_.File("huge.ini");
  WriteBytes(huge, "");
  // One byte over the limit, the smallest size that has to be refused.
  fs::resize_file(huge, IniFile::kMaxFileSize + 1);  // sparse: costs no disk

  for (const std::string& path : {folder, fifo, huge}) {
    SCOPED_TRACE(path);
    try {
      IniFile ini(path);
      // Reached only when the constructor did not throw. An unreadable path must not pass for an
      // empty file, as a missing one does.
      ADD_FAILURE() << "no IniFileError";
    } catch (const IniFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

// Whatever the bytes, a flush writes a text that reads back to the very same object.
TEST_F(IniFileTest, AnyBytesReadToAStableText) {
  // The fixed seed gives the same bytes on each run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  // Characters that matter to the line rules make up about half of the bytes, so that sections,
  // keys and comments really occur; purely random bytes would seldom form them. The s suffix keeps
  // the characters after the NUL.
  const std::string alphabet = "[]=; \t\r\n\r\nab\0\x80\xFF"s;
  for (int round = 0; round < 20; ++round) {
    std::string bytes(1 + random() % 20000, '\0');
    for (char& b : bytes) {
      b = (random() % 2) ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    }
    SCOPED_TRACE(round);
    const IniFile first = Load(bytes);
    // The comparison starts from this text and not from the raw bytes, since loading already drops
    // or normalises part of them. From here on another round trip must change nothing.
    const std::string text = first.Text();
    const IniFile second = Load(text);
    EXPECT_EQ(second.Text(), text);
    EXPECT_EQ(second.Sections(), first.Sections());
  }
}

// ---------------------------------------------------------------------------------------------
// Writing and flushing

TEST_F(IniFileTest, NewFileHasTheExactBytes) {
  const std::string path = dir_.File("Tunedeck.ini");
  IniFile ini(path);
  ini.WriteInteger("Corvn", "CommPort", 3);
  ini.WriteBool("Corvn", "StartMsg", true);
  ini.UpdateFile();
  // Lines end in CR LF, an empty line closes each section, and true is stored as 1.
  EXPECT_EQ(ReadBytes(path), "[Corvn]\r\nCommPort=3\r\nStartMsg=1\r\n\r\n");

  ini.WriteInteger("corvn", "commport", -1);  // replaced in place, spelt as written
  ini.WriteBool("Corvn", "StartMsg", false);
  ini.WriteInteger("Other", "Min", INT32_MIN);
  ini.WriteString("Other", "Empty", "");
  // The same object can be flushed again after more changes; the file then holds its whole current
  // state.
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(path),
            "[Corvn]\r\ncommport=-1\r\nStartMsg=0\r\n\r\n"
            "[Other]\r\nMin=-2147483648\r\nEmpty=\r\n\r\n");
}

TEST_F(IniFileTest, WritesReplaceInPlaceAndAppendAtTheEndOfTheirSection) {
  const std::string path = dir_.File("t.ini");
  // The input mixes what a flush tidies up with what it keeps. The comment and the line before the
  // first section disappear, blanks around = go, and LF becomes CR LF, while the line "note"
  // without = stays in its place. [CORVN] is folded into [Corvn], so Extra comes before the newly
  // added key.
  WriteBytes(path,
             "; comment\nloose=1\n[Corvn]\nstartmsg = 0\nnote\ncommport=1\nCommPort=2\n"
             "[Ports]\nCOM1=/dev/pts/3\n[CORVN]\nExtra=9");
  IniFile ini(path);
  ini.WriteInteger("Corvn", "CommPort", 5);  // the first of the two lines
  ini.WriteInteger("Corvn", "Added", 6);     // end of the merged section, before [Ports]
  ini.WriteBool("Ports", "Flag", true);      // end of [Ports]
  ini.WriteInteger("New", "Key", 7);         // new section at the end
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(path),
            "[Corvn]\r\nstartmsg=0\r\nnote\r\nCommPort=5\r\nCommPort=2\r\nExtra=9\r\nAdded=6\r\n"
            "\r\n[Ports]\r\nCOM1=/dev/pts/3\r\nFlag=1\r\n\r\n[New]\r\nKey=7\r\n\r\n");
  // The second CommPort line still says 2, but the first one wins on reading, so the written 5 is
  // what a new object sees.
  EXPECT_EQ(IniFile(path).ReadInteger("Corvn", "CommPort", 0), 5);
}

TEST_F(IniFileTest, ClearDropsEverySection) {
  const std::string path = dir_.File("t.ini");
  WriteBytes(path, "[A]\nx=1\n[B]\ny=2\n");
  IniFile ini(path);
  ini.Clear();
  EXPECT_TRUE(ini.Sections().empty());
  EXPECT_EQ(ini.ReadInteger("A", "x", 0), 0);
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(path), "");
  // Written as "b" after a section [B] was cleared: the new spelling appears in the file, so
  // nothing of the old section is remembered.
  ini.WriteInteger("b", "y", 3);
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(path), "[b]\r\ny=3\r\n\r\n");
}

TEST_F(IniFileTest, FlushWorksForTheLongestFileName) {
  // 255 bytes is the usual limit for one file name on Linux. A temporary name made by adding to
  // the target's name would be too long here, so the flush has to manage without that.
  const std::string path = dir_.File(std::string(255, 'n'));
  IniFile ini(path);
  ini.WriteInteger("A", "x", 1);
  EXPECT_TRUE(ini.TryUpdateFile());
  EXPECT_EQ(ReadBytes(path), "[A]\r\nx=1\r\n\r\n");
}

TEST_F(IniFileTest, EmptyObjectFlushCreatesAnEmptyFile) {
  const std::string path = dir_.File("Tunedeck.ini");
  IniFile ini(path);
  EXPECT_TRUE(ini.TryUpdateFile());
  // Stops the test if the file is missing, because file_size would throw.
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(IniFileTest, RefusesWritesThatWouldNotReadBack) {
  IniFile ini(dir_.File("t.ini"));
  // Each refused text would change its meaning when read back: "k=x" would become key k, ";k" a
  // comment, and the value with a line end would open a section [B].
  EXPECT_THROW(ini.WriteString("A", "k=x", "1"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("A", ";k", "1"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("A", "k", "1\r\n[B]"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("A\n", "k", "1"), std::invalid_argument);
  EXPECT_THROW(ini.WriteInteger("A", "k\r", 1), std::invalid_argument);
  // A refused write must not leave even an empty section A behind.
  EXPECT_TRUE(ini.Sections().empty());
}

// Sorted because a directory is iterated in no fixed order. Names with a leading dot are listed
// too, which is how leftover temporary files are noticed.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(IniFileTest, FlushThatCannotWriteFailsAndLeavesNoTrace) {
  WriteBytes(dir_.File("plain"), "keep");
  // The first path lies in a folder that does not exist, the second below a regular file; neither
  // offers a place to write.
  for (const std::string& path : {dir_.File("missing/x.ini"), dir_.File("plain/x.ini")}) {
    SCOPED_TRACE(path);
    IniFile ini(path);
    ini.WriteInteger("Corvn", "CommPort", 3);
    // The same object is flushed twice, so both ways of reporting are checked: false here, the
    // exception below.
    EXPECT_FALSE(ini.TryUpdateFile());
    try {
      ini.UpdateFile();
      ADD_FAILURE() << "no IniFileError";
    } catch (const IniFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ReadBytes(dir_.File("plain")), "keep");
  // Also proves that the flush did not create the missing folder.
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"plain"}));
}

TEST_F(IniFileTest, FlushOverADirectoryFailsAndLeavesIt) {
  // The object is made on a missing name, then the name turns into a directory.
  const std::string path = dir_.File("later.ini");
  IniFile ini(path);
  ini.WriteInteger("A", "x", 1);
  fs::create_directory(path);
  // A file inside shows whether the folder survived with its contents, and not merely that some
  // folder has the name.
  WriteBytes(path + "/inside", "x");
  EXPECT_FALSE(ini.TryUpdateFile());
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(ReadBytes(path + "/inside"), "x");
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"later.ini"}));
}

// A write that fails half-way (here: the file size limit) must leave the old file whole.
TEST_F(IniFileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string path = dir_.File("t.ini");
  const std::string old_text = "[Corvane]\r\nSTR1=60\r\n\r\n";
  WriteBytes(path, old_text);

  // The size limit applies to a whole process, so it is set in a child; the test process can go on
  // writing its own files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, as set just above, a write past the limit returns an error. By default
    // the signal would kill the child before it could report anything.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered. The value of 5000 bytes written below cannot fit into 1000,
    // so the write is certain to fail on the way.
    limit.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    IniFile ini(path);
    ini.WriteString("Corvane", "Big", std::string(5000, 'x'));
    // An expectation failing in the child would not reach the parent's results, so the outcome
    // travels in the exit code: 0 only if UpdateFile threw and TryUpdateFile returned false.
    bool threw = false;
    try {
      ini.UpdateFile();
    } catch (const IniFileError&) {
      threw = true;
    }
    ::_exit(threw && !ini.TryUpdateFile() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status worth reading, so this comes before the status is
  // compared.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the flush did not report the failed write";
  EXPECT_EQ(ReadBytes(path), old_text);
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"t.ini"}));
}

TEST_F(IniFileTest, FlushKeepsPermissionsAndSymbolicLinks) {
  const std::string real = dir_.File("real.ini");
  const std::string link = dir_.File("link.ini");
  WriteBytes(real, "[A]\r\nx=1\r\n");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, link);

  // Opened through the link on purpose. Renaming a new file onto that name would replace the link
  // and leave real.ini with the old text, so the flush has to write to the link's target.
  IniFile ini(link);
  EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1);
  ini.WriteInteger("A", "x", 2);
  ini.UpdateFile();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(real), "[A]\r\nx=2\r\n\r\n");
  // A replacement file starts with modes of its own; the flush must carry over the ones set above,
  // group read included.
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{"link.ini", "real.ini"}));
}

// Runs `body` in a child process that holds no privilege (root ignores file modes), with
// `folder` (inside `parent`) handed to that user first. True when the body returned true.
bool RunUnprivileged(const fs::path& parent, const std::string& folder,
                     const std::function<bool()>& body) {
  constexpr uid_t kNobody = 65534;
  // Only root can change users. For anybody else the body runs as the current user, who is already
  // bound by file modes.
  const bool root = ::geteuid() == 0;
  if (root) {
    // Without search permission on the parent the other user could not reach the folder, even
    // though it belongs to them.
    fs::permissions(parent, fs::perms::others_exec, fs::perm_options::add);
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) {
      ADD_FAILURE() << "cannot hand the folder over";
      return false;
    }
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(2);
    }
    // An exception must not travel up into the test framework's copy in the child, which would go
    // on running tests there. It becomes exit code 3; 0 and 1 carry the body's answer, and 2 means
    // the change of user failed.
    try {
      ::_exit(body() ? 0 : 1);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    ADD_FAILURE() << "the child did not end normally";
    return false;
  }
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop privileges";
  EXPECT_NE(WEXITSTATUS(status), 3) << "the body threw";
  return WEXITSTATUS(status) == 0;
}

// A target that may not be written is refused and kept as it is; a writable target in a
// folder that may not be written is rewritten in place.
struct PermissionCase {
  const char* name;
  fs::perms folder_mode;
  fs::perms file_mode;
  // The expected return of TryUpdateFile, and with it whether the file ends up with the new text
  // or the old.
  bool saved;
};

// GoogleTest finds this by argument lookup and prints the case's name; without it the struct would
// be shown as raw bytes.
void PrintTo(const PermissionCase& c, std::ostream* os) {
  *os << c.name;
}

class FlushPermissionTest : public IniFileTest,
                            public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(FlushPermissionTest, WritesOnlyWhatMayBeWrittenAndKeepsTheFile) {
  const PermissionCase& c = GetParam();
  const std::string folder = dir_.File("place");
  const std::string path = folder + "/Tunedeck.ini";
  const std::string old_text = "[Corvn]\r\nCommPort=1\r\n\r\n";
  fs::create_directory(folder);
  ASSERT_TRUE(RunUnprivileged(dir_.Path(), folder, [&] {
    // The file belongs to the unprivileged user, who sets the modes.
    std::ofstream(path, std::ios::binary) << old_text;
    // The file is written before its mode is set, and the folder's mode comes last, since a file
    // could not be created in a folder already closed to writing.
    fs::permissions(path, c.file_mode);
    fs::permissions(folder, c.folder_mode);
    IniFile ini(path);
    ini.WriteInteger("Corvn", "CommPort", 7);
    // True when the flush reported what the case expects, so a correctly refused flush counts as
    // success here. What is really on disk is checked by the parent.
    return ini.TryUpdateFile() == c.saved;
  })) << "the flush did not report what it did";
  // Opens the folder again so that the parent can look inside and its contents can be removed,
  // even when the test does not run as root.
  fs::permissions(folder, fs::perms::owner_all);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask covers the set-id and sticky bits too, so the mode must be exactly the one the child
  // set.
  EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.file_mode));
  EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 65534u : ::geteuid()) << "the file changed owner";
  EXPECT_EQ(ReadBytes(path), c.saved ? "[Corvn]\r\nCommPort=7\r\n\r\n" : old_text);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"Tunedeck.ini"}));
}

// Replacing a file by rename needs permission on the folder only, so in the first case the flush
// must look at the file's own mode to refuse. In the second no temporary file can be created
// beside the target, which leaves rewriting it in place.
INSTANTIATE_TEST_SUITE_P(
    Modes, FlushPermissionTest,
    ::testing::Values(PermissionCase{"ReadOnlyFileInWritableFolder", fs::perms::owner_all,
                                     fs::perms::owner_read | fs::perms::group_read |
                                         fs::perms::others_read,
                                     false},
                      PermissionCase{"WritableFileInReadOnlyFolder",
                                     fs::perms::owner_read | fs::perms::owner_exec,
                                     fs::perms::owner_read | fs::perms::owner_write, true},
                      PermissionCase{"ReadOnlyFileInReadOnlyFolder",
                                     fs::perms::owner_read | fs::perms::owner_exec,
                                     fs::perms::owner_read, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, FlushRemovesTheTemporaryFilesAKilledFlushLeft) {
  // The id of a process that has ended.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) {
    ::_exit(0);
  }
  // Waiting also frees the id: until then the ended child remains as a zombie and its id still
  // counts as in use.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string path = dir_.File("t.ini");
  // A temporary name is a dot, the target's name, ".tmp-", the id of the writing process and a
  // further number. The id tells whether the flush that made it can still be running.
  const std::string stale = ".t.ini.tmp-" + std::to_string(gone) + "-3";
  const std::string live = ".t.ini.tmp-1-0";  // its process still runs: a flush under way
  const std::string other = ".u.ini.tmp-" + std::to_string(gone) + "-3";  // another target's
  for (const std::string& name : {stale, live, other}) {
    WriteBytes(dir_.File(name), "half");
  }
  IniFile ini(path);
  ini.WriteInteger("A", "x", 1);
  ini.UpdateFile();
  // Only the stale file is gone. Removing the live one would break another process's flush, and
  // the one for u.ini belongs to a different target.
  EXPECT_EQ(Names(dir_.Path()), (std::vector<std::string>{live, other, "t.ini"}));
}

}  // namespace
}  // namespace tunedeck
