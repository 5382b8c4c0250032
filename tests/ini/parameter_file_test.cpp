/*
 * Checks the parameter file in both directions, with literal bytes on one side and parameters on
 * the other. Reading gives entries, one per key in a fixed order, which can then be turned into a
 * ParameterValues struct; that struct also has an offset, which the file does not carry. Writing
 * fills an IniFile object, and UpdateFile() must follow before a test looks at the path again. The
 * last test works on path strings alone.
 */
#include "core/ini/parameter_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ini/temp_dir.h"

namespace tunedeck {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
using K = ParameterKey;

class ParameterFileTest : public ::testing::Test {
 protected:
  // Each call replaces the whole file at path_, so one test can run many texts in turn without
  // leftovers from the one before.
  ParameterEntries Load(std::string_view bytes) {
    WriteBytes(path_, bytes);
    return ReadParameterEntries(IniFile(path_));
  }
  std::int32_t Value(const ParameterEntries& entries, ParameterKey key) {
    for (const ParameterEntry& e : entries) {
      if (e.key == key) {
        return e.value;
      }
    }
    // The fatal assertion macros need a function that returns void, so a missing key is recorded
    // here and the test goes on with -1.
    ADD_FAILURE() << "key missing";
    return -1;
  }
  // Must be declared before path_, whose initializer calls dir_.File(); members are initialized in
  // the order of their declaration.
  TempDir dir_;
  std::string path_ = dir_.File("p.VXP");
};

// Keeps the order of the entries, so comparing the result checks the order and number of keys
// along with their values.
std::vector<std::pair<ParameterKey, std::int32_t>> Pairs(const ParameterEntries& entries) {
  std::vector<std::pair<ParameterKey, std::int32_t>> out;
  for (const ParameterEntry& e : entries) {
    out.emplace_back(e.key, e.value);
  }
  return out;
}

const std::vector<std::pair<ParameterKey, std::int32_t>> kDefaultsInOrder = {
    {K::STR1, 100},  {K::SPD1, 100}, {K::STR2, 100},    {K::SPD2, 100},  {K::STR3, 100},
    {K::SPD3, 100},  {K::PUNCH, 5},  {K::DBAND, 3},     {K::DUMP, 1},    {K::SAF, 100},
    {K::REVERSE, 0}, {K::PWM, 0},    {K::LIM_L, 11500}, {K::LIM_R, 3500}};

TEST_F(ParameterFileTest, MissingSectionGivesTheDefaultsInKeyOrder) {
  // STR1=5 must not be picked up from another section or from above the first one, so STR1 stays
  // at 100 in those texts. "[Corvn]" shows that a section name close to the right one does not
  // count.
  for (const char* text : {"", "\r\n", "[Other]\r\nSTR1=5\r\n", "STR1=5\r\n[Corvn]\r\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Pairs(Load(text)), kDefaultsInOrder);
  }
  // A name that does not exist reads the defaults and creates nothing.
  EXPECT_EQ(Pairs(ReadParameterEntries(IniFile(dir_.File("none.VXP")))), kDefaultsInOrder);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.VXP")));
}

// Numbers come through unchanged, including 0 and -1, and $0A is read as hexadecimal 10. DUMP,
// REVERSE and PWM are absent from the text, yet they still appear at their places with the
// defaults 1, 0 and 0.
TEST_F(ParameterFileTest, ValuesComeRawWhateverTheCaseAndBlanks) {
  const ParameterEntries e = Load(
      "[corvane]\r\nstr1 = 500\r\nSpd1=0\r\nSTR2 =7\r\nspd2= 8\r\nStr3=9\r\nSPD3=$0A\r\n"
      "punch=11\r\ndband=-1\r\nsaf=5\r\nlim_l=7000\r\nLIM_R = 9000\r\n");
  EXPECT_EQ(Pairs(e), (std::vector<std::pair<ParameterKey, std::int32_t>>{{K::STR1, 500},
                                                                          {K::SPD1, 0},
                                                                          {K::STR2, 7},
                                                                          {K::SPD2, 8},
                                                                          {K::STR3, 9},
                                                                          {K::SPD3, 10},
                                                                          {K::PUNCH, 11},
                                                                          {K::DBAND, -1},
                                                                          {K::DUMP, 1},
                                                                          {K::SAF, 5},
                                                                          {K::REVERSE, 0},
                                                                          {K::PWM, 0},
                                                                          {K::LIM_L, 7000},
                                                                          {K::LIM_R, 9000}}));
  // The second argument supplies what the entries cannot: its offset of 123 passes through, while
  // members that have a key are taken from the entries.
  const ParameterValues v = ToParameterValues(e, ParameterValues{.offset = 123});
  EXPECT_EQ(v.STR1, 500);
  EXPECT_EQ(v.UPLIM, 7000);  // LIM_L belongs to UPLIM
  EXPECT_EQ(v.LWLIM, 9000);  // LIM_R to LWLIM
  EXPECT_EQ(v.offset, 123);  // not part of the file
}

TEST_F(ParameterFileTest, DampingAndSwitchRules) {
  struct Case {
    const char* line;
    ParameterKey key;
    std::int32_t expected;
  };
  // For DUMP the number 1 stays 1, also when written 0x1, and the other numbers here become 2.
  // Text that is no number gives the default 1, as a missing line does. For the two switches a
  // number other than 0 becomes 1, so -1 turns REVERSE on, while "on" is no number and leaves the
  // default 0.
  const Case cases[] = {
      {"DUMP=1", K::DUMP, 1},        {"DUMP=2", K::DUMP, 2},
      {"DUMP=0", K::DUMP, 2},        {"DUMP=3", K::DUMP, 2},
      {"DUMP=-1", K::DUMP, 2},       {"DUMP=0x1", K::DUMP, 1},
      {"DUMP=one", K::DUMP, 1},      {"", K::DUMP, 1},
      {"REVERSE=2", K::REVERSE, 1},  {"REVERSE=1", K::REVERSE, 1},
      {"REVERSE=0", K::REVERSE, 0},  {"REVERSE=-1", K::REVERSE, 1},
      {"REVERSE=on", K::REVERSE, 0}, {"", K::REVERSE, 0},
      {"PWM=2", K::PWM, 1},          {"PWM=x", K::PWM, 0},
      {"PWM=0", K::PWM, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Value(Load(std::string("[Corvane]\r\n") + c.line + "\r\n"), c.key), c.expected);
  }
  // The same rules must hold on the way to the struct: 3 arrives as 2, and 2 as true.
  Load("[Corvane]\r\nDUMP=3\r\nREVERSE=2\r\nPWM=0\r\n");
  const ParameterValues v = ReadParameterFile(IniFile(path_));
  EXPECT_EQ(v.DUMP, 2);
  EXPECT_TRUE(v.REVERSE);
  EXPECT_FALSE(v.PWM);
}

// The old STR1, the unknown key, the note and [Other] are all absent from the expected bytes, so
// the new section replaces the whole content instead of being merged into it. Keys follow the
// default order with CRLF ends and one empty line after the last; UPLIM is written as LIM_L and
// LWLIM as LIM_R.
TEST_F(ParameterFileTest, WrittenFileMatchesByteForByteAndDropsOtherSections) {
  WriteBytes(path_, "[Other]\r\nA=1\r\n[Corvane]\r\nSTR1=1\r\nExtra=5\r\n; note\r\n");
  IniFile ini(path_);
  const ParameterValues v{.STR1 = 60,
                          .SPD1 = 127,
                          .STR2 = 30,
                          .SPD2 = 126,
                          .STR3 = 15,
                          .SPD3 = 125,
                          .PUNCH = 1,
                          .DBAND = 2,
                          .DUMP = 2,
                          .SAF = 250,
                          .REVERSE = true,
                          .PWM = false,
                          .UPLIM = 11000,
                          .LWLIM = 4000};
  WriteParameterFile(ini, v);
  ini.UpdateFile();
  EXPECT_EQ(ReadBytes(path_),
            "[Corvane]\r\nSTR1=60\r\nSPD1=127\r\nSTR2=30\r\nSPD2=126\r\nSTR3=15\r\nSPD3=125\r\n"
            "PUNCH=1\r\nDBAND=2\r\nDUMP=2\r\nSAF=250\r\nREVERSE=1\r\nPWM=0\r\nLIM_L=11000\r\n"
            "LIM_R=4000\r\n\r\n");
}

TEST_F(ParameterFileTest, DampingIsWrittenAsOneOrTwo) {
  // Writing applies the rule that reading does, 1 stays and the rest becomes 2, so a value outside
  // the pair already has its final form in the file.
  for (const auto& [dump, written] : {std::pair{1, "DUMP=1"}, std::pair{2, "DUMP=2"},
                                      std::pair{0, "DUMP=2"}, std::pair{3, "DUMP=2"}}) {
    SCOPED_TRACE(dump);
    IniFile ini(path_);
    WriteParameterFile(ini, ParameterValues{.DUMP = dump, .PWM = true});
    // The line ends on both sides pin the whole line; without them "DUMP=1" would also be found in
    // a longer number such as "DUMP=10". The text is taken from the object, so no UpdateFile() is
    // needed.
    EXPECT_NE(ini.Text().find(std::string("\r\n") + written + "\r\n"), std::string::npos);
    EXPECT_NE(ini.Text().find("\r\nPWM=1\r\n"), std::string::npos);
  }
}

TEST_F(ParameterFileTest, SaveThenReadRestoresEveryValue) {
  // The file has no key for offset, so 170 cannot come back from it. If the comparison below
  // covers that member, this must be the offset that ReadParameterFile fills in by itself.
  const ParameterValues saved{.STR1 = 1,
                              .SPD1 = 2,
                              .STR2 = 3,
                              .SPD2 = 4,
                              .STR3 = 5,
                              .SPD3 = 6,
                              .PUNCH = 7,
                              .DBAND = 4,
                              .DUMP = 1,
                              .SAF = 99,
                              .REVERSE = true,
                              .PWM = true,
                              .UPLIM = 9000,
                              .LWLIM = 5000,
                              .offset = 170};
  // No file exists at path_ yet, so this also covers creating one.
  IniFile ini(path_);
  WriteParameterFile(ini, saved);
  ini.UpdateFile();
  // A second IniFile is opened here so that the values come from the disk and not from the object
  // that wrote them.
  EXPECT_EQ(ReadParameterFile(IniFile(path_)), saved);
}

// Only the part after the last dot of the last name is replaced: "abc.tar.gz" becomes
// "abc.tar.VXP", and the dot in the folder a.b is left alone. A name that starts with its only dot
// counts as all extension, so ".hidden" becomes ".VXP", where std::filesystem's replace_extension
// would keep the name.
TEST(WithVxpExtensionTest, ReplacesTheExtensionOfTheLastNameOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc.txt", "abc.VXP"},
      {"abc", "abc.VXP"},
      {"abc.vxp", "abc.VXP"},
      {"abc.VXP", "abc.VXP"},
      {"abc.", "abc.VXP"},
      {"abc.tar.gz", "abc.tar.VXP"},
      {"/tmp/abc.txt", "/tmp/abc.VXP"},
      {"/tmp/a.b/abc", "/tmp/a.b/abc.VXP"},
      {"/tmp/a.b/abc.txt", "/tmp/a.b/abc.VXP"},
      {"./abc", "./abc.VXP"},
      {"/tmp/.hidden", "/tmp/.VXP"},
      {"", ".VXP"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(WithVxpExtension(in), out) << in;
  }
}

}  // namespace
}  // namespace tunedeck
