/*
 * Checks how INI text is cut into lines, how one trimmed line is classified and how names are
 * compared, mostly with tables whose rows run as separately named tests. The split tests work on
 * whole texts and hold the incremental reader to the same result. The line tests trim one raw
 * line, then ask about comment, section and key in that order, because a line is only split into
 * key and value once the other two are ruled out. The last test joins these parts: one file of
 * mixed line shapes goes through the strict and the lenient parameter reader, which must agree.
 */
#include "core/ini/ini_lines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"
#include "core/ini/strict_input.h"
#include "ini/temp_dir.h"

namespace tunedeck {
namespace {

using namespace std::string_literals;
using testing::TempDir;
using testing::WriteBytes;

// ---------------------------------------------------------------------------------------------
// Splitting text into lines

struct SplitCase {
  const char* name;
  // A std::string, so that a row can hold a NUL byte and the size still counts it.
  std::string text;
  std::vector<std::string> lines;  // trimmed, numbered from 1
};

class SplitIniLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitIniLinesTest, GivesEachLineTrimmedWithItsPlaceInTheText) {
  const SplitCase& c = GetParam();
  const std::vector<IniLine> lines = SplitIniLines(c.text);
  // Fatal on a mismatch, because the loop below indexes c.lines by the position in lines.
  ASSERT_EQ(lines.size(), c.lines.size());
  // The lines cover the text end to end (a leading byte-order mark aside), so a reader that
  // edits the text around them loses nothing.
  std::size_t at = c.text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // For "a\nb\n", begins of 0 and 2 with ends of 2 and 4 satisfy the loop: each line has to begin
  // where the one before it ended, so the line-end bytes belong to some line and are not skipped.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(lines[i].text, c.lines[i]) << "line " << i + 1;
    EXPECT_EQ(lines[i].begin, at) << "line " << i + 1;
    // Even an empty line spans its line-end bytes, so a reader stepping from end to end moves
    // forward each time.
    EXPECT_GT(lines[i].end, lines[i].begin);
    at = lines[i].end;
  }
  // Without any lines this still holds: the start value is 0 for the empty text and 3 for a
  // byte-order mark alone, which is the size in both cases.
  EXPECT_EQ(at, c.text.size());
}

// Only CR followed by LF is one line end. In "a\n\rb" the LF closes a, the CR closes an empty line
// and b follows, which makes three lines. A line end at the very end of the text adds no empty
// line after it. The s suffix keeps the trailing NUL in its row, which would be lost if the
// literal were converted as a C string.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitIniLinesTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OneLineWithoutEnd", "a=1", {"a=1"}},
        SplitCase{"LfEnds", "a\nb\n", {"a", "b"}}, SplitCase{"CrLfEnds", "a\r\nb\r\n", {"a", "b"}},
        SplitCase{"CrAloneEnds", "a\rb\r", {"a", "b"}},
        SplitCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
        SplitCase{"EmptyLinesCount", "\r\n\n\r[S]", {"", "", "", "[S]"}},
        SplitCase{"LastLineWithoutEnd", "[S]\r\nk=v", {"[S]", "k=v"}},
        SplitCase{"TabsAndControlBytesTrimmed", "\t k = v \t\r\n\x01\x1F x\0"s, {"k = v", "x"}},
        SplitCase{"ByteOrderMarkDropped", "\xEF\xBB\xBF[S]\n", {"[S]"}},
        SplitCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}},
        SplitCase{"ByteOrderMarkLaterIsText", "[S]\n\xEF\xBB\xBFk=1", {"[S]", "\xEF\xBB\xBFk=1"}},
        SplitCase{"HighBytesAndDelAreText", "\x7F\xFFk\xA0", {"\x7F\xFFk\xA0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The text has a leading mark, a CR, a CRLF and an LF end, an empty line and a last line without
// an end, so numbers and offsets are compared across each of these shapes.
TEST(IniLineReaderTest, GivesTheLinesSplitIniLinesGives) {
  const std::string text = "\xEF\xBB\xBF; c\r[ A ]\r\nk=1\n\n x = 2 ";
  const std::vector<IniLine> all = SplitIniLines(text);
  IniLineReader reader(text);
  for (const IniLine& want : all) {
    const std::optional<IniLine> got = reader.Next();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->number, want.number);
    EXPECT_EQ(got->text, want.text);
    EXPECT_EQ(got->begin, want.begin);
    EXPECT_EQ(got->end, want.end);
  }
  // Asked twice, since a reader that has reached the end must stay there and not start over.
  EXPECT_FALSE(reader.Next().has_value());
  EXPECT_FALSE(reader.Next().has_value());
}

// ---------------------------------------------------------------------------------------------
// What one line is

struct LineCase {
  const char* name;
  std::string line;  // as it stands in the file, before trimming
  bool comment = false;
  std::optional<std::string> section;
  // When this is unset, SplitIniKeyLine has to return nothing in both of its note modes.
  std::optional<std::pair<std::string, std::string>> key_value;  // values taken as text
  // Differs from the text value only where a note is present: "ID=1\t;x" gives "1\t;x" as text and
  // "1" when cut. It is compared only if key_value is set.
  std::string cut_value;  // the value where ";" after a blank starts a note
};

class IniLineKindTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(IniLineKindTest, IsReadAsTheReadersReadIt) {
  // A reference to the parameter itself, so views taken from c.line stay valid for the whole test.
  const LineCase& c = GetParam();
  const std::string_view line = TrimIni(c.line);
  EXPECT_EQ(IsIniComment(line), c.comment);
  EXPECT_EQ(IsBlankOrIniComment(line), c.comment || line.empty());
  const std::optional<std::string_view> section = IniSectionName(line);
  EXPECT_EQ(section.has_value(), c.section.has_value());
  // A mismatch is already reported above; testing both sides keeps an empty optional from being
  // dereferenced.
  if (section && c.section) {
    EXPECT_EQ(*section, *c.section);
  }
  // Rows such as "[a=b]" and "; a=1" hold an equals sign yet expect no key, so the order of the
  // questions matters.
  if (c.comment || c.section) {
    return;  // the readers ask for a key only of lines that are neither
  }
  const std::optional<IniKeyLine> text_value = SplitIniKeyLine(line);
  const std::optional<IniKeyLine> cut = SplitIniKeyLine(line, ValueNotes::kCut);
  ASSERT_EQ(text_value.has_value(), c.key_value.has_value());
  ASSERT_EQ(cut.has_value(), c.key_value.has_value());
  if (c.key_value) {
    EXPECT_EQ(text_value->key, c.key_value->first);
    EXPECT_EQ(text_value->value, c.key_value->second);
    EXPECT_EQ(cut->key, c.key_value->first);
    EXPECT_EQ(cut->value, c.cut_value);
  }
}

// The three row builders fill in the fields that their line shape cannot have, so no row can
// expect a section and a key at once.
LineCase Key(const char* name, std::string line, std::string key, std::string value,
             std::string cut_value) {
  return {name,
          std::move(line),
          false,
          std::nullopt,
          std::make_pair(std::move(key), value),
          std::move(cut_value)};
}
LineCase Section(const char* name, std::string line, std::string section) {
  return {name, std::move(line), false, std::move(section), std::nullopt, ""};
}
// Covers comments as well as lines that are neither comment, section nor key; the flag tells them
// apart.
LineCase Other(const char* name, std::string line, bool comment) {
  return {name, std::move(line), comment, std::nullopt, std::nullopt, ""};
}

// A section name runs to the last bracket, so "[a]b]" gives "a]b", while a key ends at the first
// equals sign. A semicolon starts a note only after a blank: "a;b.VXP" stays whole, and "Offset= ;
// later" is cut to an empty value. A hash sign is ordinary text, so "#x=1" has the key "#x".
INSTANTIATE_TEST_SUITE_P(
    Table, IniLineKindTest,
    ::testing::Values(Other("Empty", " \t ", false), Other("SemicolonComment", "  ; a=1", true),
                      Other("SemicolonCommentNoBlank", ";[S]", true),
                      Other("HashIsNoComment", "# note", false),
                      Other("NoEquals", "just text", false),
                      Other("UnclosedSection", "[abc", false), Other("LoneBracket", "[", false),
                      Other("ClosingOnly", "abc]", false), Section("Plain", "[Corvane]", "Corvane"),
                      Section("BlanksInsideTrimmed", "\t[ \tJoint.arm  ]\t", "Joint.arm"),
                      Section("EmptyName", "[]", ""), Section("EqualsInName", "[a=b]", "a=b"),
                      Section("LastBracketCloses", "[a]b]", "a]b"),
                      Key("BlanksAroundEquals", "  STR1 \t=\t 5 ", "STR1", "5", "5"),
                      Key("EmptyValue", "k=", "k", "", ""), Key("EmptyKey", "=v", "", "v", "v"),
                      Key("FirstEqualsSplits", "a = b = c", "a", "b = c", "b = c"),
                      Key("HashKey", "#x=1", "#x", "1", "1"),
                      Key("NoteAfterBlank", "Name = arm ; the left one", "Name",
                          "arm ; the left one", "arm"),
                      Key("NoteAfterTab", "ID=1\t;x", "ID", "1\t;x", "1"),
                      Key("SemicolonInsideValue", "File=a;b.VXP", "File", "a;b.VXP", "a;b.VXP"),
                      Key("ValueOnlyNote", "Offset= ; later", "Offset", "; later", "")),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Names

struct NameCase {
  const char* a;
  const char* b;
  bool same;
};

class SameIniNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SameIniNameTest, FoldsOnlyAsciiLetters) {
  const NameCase& c = GetParam();
  EXPECT_EQ(SameIniName(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(SameIniName(c.b, c.a), c.same);
  // The key form must agree with the pairwise comparison, or a lookup by key would join or
  // separate other names than SameIniName does.
  EXPECT_EQ(IniNameKey(c.a) == IniNameKey(c.b), c.same);
}

// "[" is 0x5B and "{" is 0x7B, which differ by 0x20 just as A and a do. Folding by setting that
// bit on every byte would make them equal, and likewise the last bytes 0xA9 and 0x89 of the UTF-8
// row.
INSTANTIATE_TEST_SUITE_P(Table, SameIniNameTest,
                         ::testing::Values(NameCase{"Corvane", "CORVANE", true},
                                           NameCase{"Pose.Stand_1", "pose.stand_1", true},
                                           NameCase{"", "", true}, NameCase{"a", "ab", false},
                                           // one bit apart, but no letters
                                           NameCase{"[", "{", false}, NameCase{"@", "`", false},
                                           NameCase{"\xC3\xA9", "\xC3\x89", false}));

TEST(StartsWithIniNameTest, ComparesTheHeadCaseBlind) {
  EXPECT_TRUE(StartsWithIniName("joint.Arm", "Joint."));
  EXPECT_TRUE(StartsWithIniName("POSE.", "Pose."));
  EXPECT_FALSE(StartsWithIniName("Joint", "Joint."));
  EXPECT_FALSE(StartsWithIniName("Joint_arm", "Joint."));
}

// ---------------------------------------------------------------------------------------------
// The readers on one toolkit

// A parameter file in every line shape the toolkit accepts reads the same through the window's
// lenient reader and the command line's strict one.
TEST(IniLinesReadersTest, StrictAndLenientReadersTakeAnOddlyShapedFileAlike) {
  TempDir dir;
  const std::string path = dir.File("odd.VXP");
  std::string text = "\xEF\xBB\xBF; written by hand\r\n\t[ corvane ]\t\r";
  const char* ends[] = {"\r\n", "\n", "\r"};
  std::size_t i = 0;
  for (const ParameterKeyInfo& key : kParameterKeys) {
    std::string name(key.name);
    // Case alternates every second key and line ends repeat every third, so six keys in a row
    // cover each pairing of the two.
    if (i % 2 == 1) {
      for (char& ch : name) {
        // std::tolower is undefined for negative values other than EOF, hence the step through
        // unsigned char.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
    }
    text +=
        "\t" + name + " \t= " + std::to_string(ParameterKeyRange(key.key).max) + "\t" + ends[i % 3];
    ++i;
  }
  text += "; last line without an end";
  WriteBytes(path, text);

  const StrictParameterFile strict = ReadStrictParameterFile(path);
  // The message is built only when the assertion fails, so front() is not called on an empty list.
  ASSERT_TRUE(strict.problems.empty()) << strict.problems.front().Text();
  const ParameterEntries lenient = ReadParameterEntries(IniFile(path));
  // One index serves both results and kParameterKeys, so the entries of both readers have to come
  // in the order of that table.
  for (std::size_t k = 0; k < kParameterKeyCount; ++k) {
    EXPECT_EQ(strict.entries[k].value, ParameterKeyRange(kParameterKeys[k].key).max)
        << kParameterKeys[k].name;
    EXPECT_EQ(lenient[k].value, strict.entries[k].value) << kParameterKeys[k].name;
  }
}

}  // namespace
}  // namespace tunedeck
