#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd_posix.h"
#include "config/profile_cases.h"
#include "config/settings.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

const SettingsRules& kLinuxRules = kLinuxSettingsRules;

// A Linux path needs UTF-8, so non-ASCII text stays UTF-8 whatever the file's encoding.
TEST(ProfileTextTest, NonAsciiReadsAsUtf8) {
  test_support::TempDir dir;
  for (const auto& c : test_support::TextCases()) {
    EXPECT_EQ(test_support::ReadKey(dir.path() + "Scrivlet.ini", c.file, "LogFile"), c.linux_value)
        << c.name;
  }
}

// The settings load of `path` in a child process, as the user nobody when
// asked: its notice, then the port it read. Nothing when it did not end
// within ten seconds (it is then killed), so that a start that hangs fails
// the test instead of holding it up.
std::optional<std::string> LoadInChild(const std::string& path, bool as_nobody = false) {
  constexpr auto kLimit = std::chrono::seconds(10);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd from_child(fds[0]);
  UniqueFd to_parent(fds[1]);
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    from_child.Reset();
    if (as_nobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(1);
    }
    const auto [profile, notes] = OpenProfile(path);
    const Settings s = LoadSettings(*profile, kLinuxRules);
    const std::string text = (notes.empty() ? "" : notes[0]) + "|" + std::to_string(s.COMPort);
    [[maybe_unused]] const ssize_t n = ::write(to_parent.get(), text.data(), text.size());
    ::_exit(0);
  }
  to_parent.Reset();
  std::string text;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{from_child.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    ended = n == 0;
  }
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// What stands at the path of the settings file when it is no file to read:
// the start neither waits on it nor reads it without end, says so once and
// goes on with the defaults.
TEST(SettingsFileKindTest, AnythingButARegularFileIsSaidAndGivesTheDefaults) {
  test_support::TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(::mkfifo((d + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (d + "zero").c_str()), 0);
  ASSERT_EQ(::mkdir((d + "folder").c_str(), 0700), 0);
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = d + "socket";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const struct {
    const char* name;
    const char* kind;
  } cases[] = {{"fifo", "a FIFO"},
               {"zero", "a character device"},
               {"folder", "a directory"},
               {"socket", "a socket"}};
  for (const auto& c : cases) {
    const std::string path = d + c.name;
    const auto outcome = LoadInChild(path);
    ASSERT_TRUE(outcome) << c.name << ": the settings load did not end";
    EXPECT_EQ(*outcome,
              "The settings file \"" + path + "\" is " + c.kind + "; the defaults apply|1");
  }
}

TEST(SettingsFileKindTest, MissingFileIsSilentAndUnreadableOneIsSaid) {
  test_support::TempDir dir;
  EXPECT_EQ(LoadInChild(dir.path() + "Scrivlet.ini"), "|1");
  EXPECT_EQ(LoadInChild(dir.path() + "missing/Scrivlet.ini"), "|1");

  // Root reads any file: the reader is the user nobody then.
  const bool as_nobody = ::geteuid() == 0;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.path() + "Scrivlet.ini";
  ASSERT_TRUE(test_support::WriteWholeFile(path, "[General]\nCOMPort=5\n"));
  // Root's own file, or one its owner may not read.
  ASSERT_EQ(::chmod(path.c_str(), as_nobody ? 0600 : 0200), 0);
  EXPECT_EQ(LoadInChild(path, as_nobody),
            "The settings file \"" + path + "\" cannot be read (Permission denied); the defaults " +
                "apply|1");
}

// A regular file reached through a link is read as the file it is.
TEST(SettingsFileKindTest, LinkToARegularFileIsRead) {
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::WriteWholeFile(dir.path() + "real.ini", "[General]\nCOMPort=5\n"));
  ASSERT_EQ(::symlink("real.ini", (dir.path() + "Scrivlet.ini").c_str()), 0);
  EXPECT_EQ(LoadInChild(dir.path() + "Scrivlet.ini"), "|5");
}

// Lines far longer than any name or value: only what the rules can use of
// them is kept, and the rules still see the whole line (its last "]", its
// closing quote, blanks at its end, its "=" after a NUL).
TEST(LongLineTest, RulesHoldAcrossLinesOfMegabytes) {
  constexpr std::size_t kLong = 5 * 1024 * 1024;
  const std::string blanks(kLong, ' ');
  const std::string letters(kLong, 'x');
  const std::string cut = letters.substr(0, ProfileReader::kMaxValueLength);
  const struct {
    const char* what;
    std::string file;
    const char* key;
    std::string expected;
  } cases[] = {
      {"key after a long comment", ";" + letters + "\n[General]\nCOMPort=5\n", "COMPort", "5"},
      {"name up to the last ]", "[General" + blanks + "]" + letters + "]\nCOMPort=5\n", "COMPort",
       test_support::kNoValue.data()},
      {"blanks before the last ]", "[General" + blanks + "]" + blanks + "\nCOMPort=6\n", "COMPort",
       "6"},
      {"name cut at a NUL", "[General" + std::string(1, '\0') + letters + "]\nCOMPort=7\n",
       "COMPort", "7"},
      {"quoted long value", "[General]\nLogFile=\"" + letters + "\"" + blanks + "\n", "LogFile",
       cut},
      {"quote at the far end only", "[General]\nLogFile=x" + letters + "\"\n", "LogFile",
       "x" + cut.substr(1)},
      {"key's = after a NUL and blanks",
       "[General]\nCOMPort" + std::string(1, '\0') + blanks + "=8\n", "COMPort", "8"},
      {"key name of blanks' length", "[General]\nCOMPort" + blanks + "=9\n", "COMPort", "9"},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    EXPECT_EQ(test_support::ReadKey(dir.path() + "Scrivlet.ini", c.file, c.key), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace scrivlet
