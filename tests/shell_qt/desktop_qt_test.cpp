// The rest of the Qt desktop: the settings file handed to the desktop's
// editor, and the session-end handler when the display goes away.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd_posix.h"
#include "shell/exit_codes.h"
#include "shell_qt/qt_fixture.h"
#include "support/temp_dir.h"

namespace scrivlet::test_support {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets an environment variable for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { ::setenv(name_, old_.c_str(), 1); }

 private:
  const char* name_;
  std::string old_;
};

struct FileCase {
  const char* name;
  const char* file;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class OpenForEditingQtTest : public QtDesktopTest, public ::testing::WithParamInterface<FileCase> {
 protected:
  // Stands in for the desktop's opener: records its arguments, then stays
  // until the test lets it go (or ten seconds pass, should the call under
  // test wrongly wait for it).
  void SetUp() override {
    QtDesktopTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_FALSE(FindProgram("timeout").empty());
    fs::create_directory(bin_);
    ASSERT_EQ(::mkfifo(release_.c_str(), 0600), 0);
    std::ofstream(bin_ + "/xdg-open")
        << "#!/bin/sh\n"
        << "printf '%s\\n' \"$@\" > '" << args_ << ".tmp'\n"
        << "mv '" << args_ << ".tmp' '" << args_ << "'\n"
        << "timeout 10 sh -c 'read -r line < \"$0\"' '" << release_ << "'\n"
        << ": > '" << finished_ << "'\n";
    fs::permissions(bin_ + "/xdg-open", fs::perms::owner_all);
  }

  // Lets the opener end: a writer on the pipe it waits to read from.
  bool Release() {
    const UniqueFd fd(::open(release_.c_str(), O_WRONLY | O_NONBLOCK));
    if (!fd) return false;  // it has not opened the pipe yet
    return ::write(fd.get(), "\n", 1) == 1;
  }

  TempDir dir_;
  const std::string bin_ = dir_.path() + "bin";
  const std::string args_ = dir_.path() + "args";
  const std::string release_ = dir_.path() + "release";
  const std::string finished_ = dir_.path() + "finished";
};

// Settings files live beside the executable, wherever the user put it.
TEST_P(OpenForEditingQtTest, HandsTheFileToTheOpenerAndDoesNotWaitForIt) {
  const ScopedEnv path("PATH", bin_ + ":" + std::getenv("PATH"));
  const std::string file = dir_.path() + GetParam().file;
  std::ofstream(file) << "[Serial]\n";

  EXPECT_TRUE(desktop_->OpenForEditing(file).ok());
  // Back already, while the opener cannot have ended: it waits for us.
  EXPECT_FALSE(fs::exists(finished_)) << "the call waited for the opener";

  ASSERT_TRUE(WaitUntil([&] { return fs::exists(args_); })) << "the opener was not started";
  const std::vector<std::string> args = Lines(args_);
  ASSERT_EQ(args.size(), 1u) << "the file reached the opener split up";
  EXPECT_EQ(QUrl::fromEncoded(QByteArray::fromStdString(args[0])).toLocalFile().toStdString(), file)
      << "opener got " << args[0];

  EXPECT_TRUE(WaitUntil([&] { return Release(); }));
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(finished_); }));
}

std::string FileCaseName(const ::testing::TestParamInfo<FileCase>& param_info) {
  return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(FileNames, OpenForEditingQtTest,
                         ::testing::Values(FileCase{"Plain", "Scrivlet.ini"},
                                           FileCase{"Space", "capture settings.ini"},
                                           FileCase{"Hash", "COM #2.ini"},
                                           FileCase{"Percent", "100%.ini"},
                                           FileCase{"ShellCharacters", "a;b&c'd $(x).ini"},
                                           FileCase{"NonAscii", "Messger\xC3\xA4t.ini"}),
                         FileCaseName);

// Where nothing can open the file, the caller hears so instead of nothing.
TEST_F(OpenForEditingQtTest, NoOpenerIsAFailure) {
  const ScopedEnv path("PATH", dir_.path() + "empty");
  fs::create_directory(dir_.path() + "empty");
  const std::string file = dir_.path() + "Scrivlet.ini";
  std::ofstream(file) << "[General]\n";
  const Status opened = desktop_->OpenForEditing(file);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().text.find("xdg-open"), std::string::npos) << opened.error().text;
}

// Without a display Qt ends the process from inside its event handling; the
// capture log's unwritten tail must still reach the disk.
TEST(SessionEndQtTest, HandlerRunsOnTheMainThreadWhenTheDisplayGoesAway) {
  if (FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        XServer own;
        if (!own.problem().empty()) std::_Exit(6);
        ::setenv("DISPLAY", own.display().c_str(), 1);
        auto desktop = MakeQtDesktop(TestArgc(), TestArgv(), "Scrivlet");
        const auto main_thread = std::this_thread::get_id();
        desktop->OnSessionEnd([main_thread] {
          std::fprintf(stderr, "session end on the %s thread\n",
                       std::this_thread::get_id() == main_thread ? "main" : "wrong");
        });
        QTimer::singleShot(0, [&own] { own.Stop(); });
        QTimer::singleShot(10000, [] { std::_Exit(3); });
        EXPECT_TRUE(desktop->Loop().Run().ok());
        std::_Exit(4);
      },
      // The lost display's own exit code, not the 1 of a port that failed.
      ::testing::ExitedWithCode(kExitDesktopLost), "session end on the main thread");
}

// Once the desktop is gone, so is what the handler refers to.
TEST(SessionEndQtTest, HandlerDoesNotRunAtExitAfterTheDesktopIsGone) {
  if (!SharedDisplayProblem().empty()) GTEST_SKIP() << SharedDisplayProblem();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto desktop = MakeQtDesktop(TestArgc(), TestArgv(), "Scrivlet");
        desktop->OnSessionEnd([] { std::fprintf(stderr, "session end ran\n"); });
        desktop.reset();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("session end ran")));
}

}  // namespace
}  // namespace scrivlet::test_support
