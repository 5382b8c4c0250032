// Where the settings file goes: beside a writable program folder, else the user's config folder.
#include "core/ini/settings_location.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "ini/temp_dir.h"

namespace tunedeck {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SettingsLocationTest, AWritableProgramFolderKeepsTheFileBesideTheProgram) {
  TempDir dir;
  const std::string folder = dir.Path().string();
  EXPECT_EQ(SettingsFileLocation(folder), folder + "/Tunedeck.ini");
  EXPECT_EQ(SettingsFileLocation(folder + "/"), folder + "/Tunedeck.ini");
  EXPECT_FALSE(fs::exists(folder + "/Tunedeck.ini")) << "nothing is created";
}

struct ConfigCase {
  const char* name;
  const char* xdg;   // nullptr: unset
  const char* home;  // nullptr: unset
  const char* expected;
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigFolderTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFolderTest, AFolderThatCannotBeWrittenSendsTheFileToTheConfigFolder) {
  const ConfigCase& c = GetParam();
  ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
  ScopedEnv home("HOME", c.home);
  // A folder that does not exist cannot be written by anyone, root included; an empty one is
  // the program folder that could not be found.
  for (const std::string exe_dir : {"/nonexistent/tunedeck/bin/", ""}) {
    SCOPED_TRACE(exe_dir);
    EXPECT_EQ(SettingsFileLocation(exe_dir), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFolderTest,
    ::testing::Values(
        ConfigCase{"xdg", "/x/conf", "/home/u", "/x/conf/tunedeck/Tunedeck.ini"},
        ConfigCase{"xdg_with_slash", "/x/conf/", "/home/u", "/x/conf/tunedeck/Tunedeck.ini"},
        ConfigCase{"xdg_unset", nullptr, "/home/u", "/home/u/.config/tunedeck/Tunedeck.ini"},
        ConfigCase{"xdg_empty", "", "/home/u", "/home/u/.config/tunedeck/Tunedeck.ini"},
        ConfigCase{"xdg_relative_is_ignored", "conf", "/home/u",
                   "/home/u/.config/tunedeck/Tunedeck.ini"},
        ConfigCase{"home_unset", nullptr, nullptr, "/.config/tunedeck/Tunedeck.ini"}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

TEST(SettingsLocationTest, TheInstalledProgramFolderNeverHoldsTheFileEvenWhenWritable) {
  ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");
  TempDir dir;
  // The installed folder seen through a link (as /bin leads to /usr/bin) is the same folder.
  const fs::path link = dir.Path() / "bin";
  fs::create_directory_symlink(InstalledProgramFolder(), link);
  for (const std::string& exe_dir :
       {InstalledProgramFolder(), InstalledProgramFolder() + "/", link.string()}) {
    SCOPED_TRACE(exe_dir);
    EXPECT_EQ(SettingsFileLocation(exe_dir), "/x/conf/tunedeck/Tunedeck.ini");
  }
}

// Root writes into any folder whatever its mode, so a read-only program folder is checked by
// an unprivileged child (nobody when run as root; the user itself otherwise). The child's
// answer comes back through a pipe.
TEST(SettingsLocationTest, AReadOnlyProgramFolderSendsAnUnprivilegedUserToTheConfigFolder) {
  TempDir dir;
  const fs::path exe_dir = dir.Path() / "bin";
  fs::create_directory(exe_dir);
  fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(exe_dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  ScopedEnv xdg("XDG_CONFIG_HOME", "/x/conf");

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    const std::string answer = SettingsFileLocation(exe_dir.string());
    const bool written =
        ::write(pipe_fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(answer, "/x/conf/tunedeck/Tunedeck.ini");
  // The same folder is writable for its owner (root as well): the file stays beside it.
  fs::permissions(exe_dir, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(SettingsFileLocation(exe_dir.string()), exe_dir.string() + "/Tunedeck.ini");
}

TEST(SettingsLocationTest, EnsureParentFolderMakesTheMissingFoldersOrSaysItCannot) {
  TempDir dir;
  const std::string file = dir.File("a/b/tunedeck/Tunedeck.ini");
  EXPECT_TRUE(EnsureParentFolder(file));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "a/b/tunedeck"));
  EXPECT_FALSE(fs::exists(file)) << "the file itself is not made";
  EXPECT_TRUE(EnsureParentFolder(file)) << "an existing folder is fine";
  EXPECT_TRUE(EnsureParentFolder("Tunedeck.ini")) << "no folder part: nothing to make";

  testing::WriteBytes(dir.File("plain"), "x");
  EXPECT_FALSE(EnsureParentFolder(dir.File("plain/tunedeck/Tunedeck.ini")));
}

TEST(SettingsLocationTest, TheExecutableDirectoryIsThisTestProgramsFolder) {
  const std::string dir = ExecutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::equivalent(fs::path(dir) / fs::read_symlink("/proc/self/exe").filename(),
                             "/proc/self/exe"));
}

}  // namespace
}  // namespace tunedeck
