// The platform's real file layer, on real files in a scratch directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "capture/clock.h"
#include "capture/file_system.h"
#include "capture/receiver.h"
#include "support/files.h"
#include "support/opened_file.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

using test_support::Slurp;

int EntriesIn(const std::string& dir) {
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  return entries;
}

class SystemFileSystemTest : public ::testing::Test {
 protected:
  FileSystem& files_ = SystemFileSystem();
  test_support::TempDir dir_;
};

TEST_F(SystemFileSystemTest, LogIsCreatedThenAppendedAcrossRuns) {
  const std::string name = dir_.path() + "cap.log";
  for (const char* run : {"first", "second"}) {
    auto log = test_support::OpenedFile(files_.OpenLog(name));
    ASSERT_NE(log, nullptr);
    const std::string_view part(run);
    EXPECT_EQ(log->Write({&part, 1}).written, part.size());
    EXPECT_TRUE(log->Close());
  }
  EXPECT_EQ(Slurp(name), "firstsecond");
}

TEST_F(SystemFileSystemTest, LogOpenFailsForDirectoryOrMissingDirectory) {
  std::filesystem::create_directory(dir_.path() + "sub");
  // A run without its log is said, naming the file and the reason.
  for (const std::string& name : {dir_.path() + "sub", dir_.path() + "missing/cap.log"}) {
    const OpenedLog opened = files_.OpenLog(name);
    EXPECT_FALSE(opened.ok()) << name;
    EXPECT_TRUE(
        opened.error().text.starts_with("The capture log \"" + name + "\" cannot be opened ("))
        << opened.error().text;
  }
  // No name is no log asked for.
  EXPECT_EQ(files_.OpenLog("").error().text, "");
}

TEST_F(SystemFileSystemTest, SecondWriterOfTheSameLogIsRefused) {
  const std::string name = dir_.path() + "cap.log";
  auto first = test_support::OpenedFile(files_.OpenLog(name));
  ASSERT_NE(first, nullptr);
  const OpenedLog second = files_.OpenLog(name);
  EXPECT_FALSE(second.ok());
  // Said, with the platform's reason.
  EXPECT_TRUE(
      second.error().text.starts_with("The capture log \"" + name + "\" cannot be opened ("))
      << second.error().text;
  EXPECT_TRUE(first->Close());
  EXPECT_NE(test_support::OpenedFile(files_.OpenLog(name)), nullptr);
}

TEST_F(SystemFileSystemTest, LogCanBeReadWhileOpen) {
  const std::string name = dir_.path() + "cap.log";
  auto log = test_support::OpenedFile(files_.OpenLog(name));
  ASSERT_NE(log, nullptr);
  const std::string_view parts[] = {"vis", "", "ible"};
  EXPECT_EQ(log->Write(parts).written, 7u);
  EXPECT_EQ(Slurp(name), "visible");
  EXPECT_TRUE(log->Close());
}

TEST_F(SystemFileSystemTest, ReplaceContentReplacesWholeFile) {
  const std::string name = dir_.path() + "line.txt";
  EXPECT_TRUE(files_.ReplaceContent(name, "a much longer first line"));
  EXPECT_TRUE(files_.ReplaceContent(name, std::string("b\0c", 3)));
  EXPECT_EQ(Slurp(name), std::string("b\0c", 3));
  EXPECT_TRUE(files_.ReplaceContent(name, ""));
  EXPECT_EQ(std::filesystem::file_size(name), 0u);
  // Nothing else is left behind in the directory.
  EXPECT_EQ(EntriesIn(dir_.path()), 1);
}

TEST_F(SystemFileSystemTest, ReplaceContentFailsInMissingDirectory) {
  EXPECT_FALSE(files_.ReplaceContent(dir_.path() + "missing/line.txt", "x"));
}

// The whole engine on real files: the log and the latest-line file land at
// the paths it was given.
TEST_F(SystemFileSystemTest, EngineWritesBothFiles) {
  std::filesystem::create_directory(dir_.path() + "out");
  Receiver path(files_, SystemClock(), {});
  path.Start({.LogFile = dir_.path() + "Scrivlet.log", .OutputFile = dir_.path() + "out/line.txt"},
             {});
  ASSERT_TRUE(path.log_open());
  path.Arrive("12.5 kg\r\n13.0");
  path.Arrive(" kg\r\n");
  path.Close();
  EXPECT_EQ(Slurp(dir_.path() + "out/line.txt"), "13.0 kg");
  EXPECT_EQ(Slurp(dir_.path() + "Scrivlet.log"), "12.5 kg\r\n13.0 kg\r\n");
}

// Once the receive path is gone, the file holds the newest line and nothing
// is left beside it, however the lines overtook the writer.
TEST_F(SystemFileSystemTest, EngineEndsWithTheNewestLineAndNothingBesideIt) {
  {
    Receiver path(files_, SystemClock(), {});
    path.Start({.LogData = false, .LogFile = "", .OutputFile = dir_.path() + "line.txt"}, {});
    for (int i = 0; i < 2000; ++i) path.Arrive("weight " + std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(Slurp(dir_.path() + "line.txt"), "weight 1999");
  EXPECT_EQ(EntriesIn(dir_.path()), 1);
}

}  // namespace
}  // namespace scrivlet
