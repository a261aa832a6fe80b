// The capture log on real Windows files.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "capture/file_system.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

// A device name is no place for the log: refused, and the user is told.
TEST(Win32LogFileTest, DeviceNameMeansNoLogReported) {
  const OpenedLog opened = SystemFileSystem().OpenLog("NUL");
  EXPECT_EQ(opened.file, nullptr);
  EXPECT_EQ(opened.notice,
            "The capture log \"NUL\" is a device or a pipe, not a file; no capture log this run");
}

// Several parts go out as one write, in order, and the file is complete
// once closed.
TEST(Win32LogFileTest, PartsAreWrittenInOrderAndClosed) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "cap.log";
  {
    std::ofstream(name, std::ios::binary) << "earlier";
  }
  auto log = SystemFileSystem().OpenLog(name).file;
  ASSERT_NE(log, nullptr);
  const std::string_view parts[] = {"a", "", "bc", std::string_view("d\0e", 3)};
  const WriteResult result = log->Write(parts);
  EXPECT_EQ(result.written, 6u);
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(log->Close(), "");
  std::ifstream in(name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), std::string("earlierabcd\0e", 13));
}

}  // namespace
}  // namespace scrivlet
