// Opens that fail: the user is told which device and why, and nothing of the
// attempt stays behind.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "serial/va_comm.h"
#include "serial_test_support.h"
#include "shell/event_loop.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

using testing::OpenDescriptorCount;
using testing::TempDir;

struct FailureCase {
  const char* name;
  std::string path_template;  // "$DIR/" stands for a fresh directory
  std::int32_t port;
  std::string message;
};

class OpenFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpenFailureTest, NamesDeviceAndReasonAndLeavesPortClosed) {
  TempDir dir;
  std::ofstream(dir.path() + "capture.txt") << "not a terminal";
  const auto with_dir = [&](std::string text) {
    if (const auto at = text.find("$DIR/"); at != std::string::npos) text.replace(at, 5, dir.path());
    return text;
  };

  const auto loop = MakePollEventLoop();
  TVaComm comm(*loop);
  comm.DevicePathTemplate = with_dir(GetParam().path_template);
  comm.PortNum = GetParam().port;
  const int descriptors = OpenDescriptorCount();

  try {
    comm.OpenPort();
    ADD_FAILURE() << "the open succeeded";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()), with_dir(GetParam().message));
  }
  EXPECT_FALSE(comm.Active());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_EQ(comm.ReadWaitingText(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OpenFailureTest,
    ::testing::Values(
        FailureCase{"Missing", "/nonexistent-scrivlet/ttyUSB%d", 3,
                    "/nonexistent-scrivlet/ttyUSB3: No such file or directory"},
        FailureCase{"Directory", "$DIR/", 1, "$DIR/: Is a directory"},
        // Opens fine, then is no terminal: the descriptor must be given back.
        FailureCase{"RegularFile", "$DIR/capture.txt", 1, "$DIR/capture.txt: Inappropriate ioctl for device"},
        FailureCase{"PortZero", "", 0, "COM0: No such device"},
        FailureCase{"NegativePort", "", -1, "COM-1: No such device"}),
    [](const ::testing::TestParamInfo<FailureCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace scrivlet
