// The capture log on real Windows files.

#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "capture/file_system.h"
#include "support/files.h"
#include "support/opened_file.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

// A device name is no place for the log: refused, and the user is told.
TEST(Win32LogFileTest, DeviceNameMeansNoLogReported) {
  const OpenedLog opened = SystemFileSystem().OpenLog("NUL");
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text,
            "The capture log \"NUL\" is a device or a pipe, not a file; no capture log this run");
}

// Several parts go out as one write, in order, and the file is complete
// once closed.
TEST(Win32LogFileTest, PartsAreWrittenInOrderAndClosed) {
  test_support::TempDir dir;
  const std::string name = dir.path() + "cap.log";
  ASSERT_TRUE(test_support::WriteWholeFile(name, "earlier"));
  auto log = test_support::OpenedFile(SystemFileSystem().OpenLog(name));
  ASSERT_NE(log, nullptr);
  const std::string_view parts[] = {"a", "", "bc", std::string_view("d\0e", 3)};
  const WriteResult result = log->Write(parts);
  EXPECT_EQ(result.written, 6u);
  EXPECT_TRUE(result.status.ok());
  EXPECT_TRUE(log->Close());
  EXPECT_EQ(test_support::Slurp(name), std::string("earlierabcd\0e", 13));
}

}  // namespace
}  // namespace scrivlet
