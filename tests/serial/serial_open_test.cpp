// Opens that fail: the user is told which device and why, and nothing of the
// attempt stays behind.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "loop/poll_loop_linux.h"
#include "serial/va_comm.h"
#include "serial_test_support.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

using test_support::OpenDescriptorCount;
using test_support::TempDir;

struct NamingCase {
  std::string path_template;
  std::int32_t port;
  std::string path;  // empty: no device
};

class DevicePathTest : public ::testing::TestWithParam<NamingCase> {};

TEST_P(DevicePathTest, FormsThePathTheOpenUses) {
  const auto loop = MakePollLoop();
  TVaComm comm(*loop);
  comm.DeviceTemplate = GetParam().path_template;
  comm.PortNum = GetParam().port;
  EXPECT_EQ(comm.DevicePath(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, DevicePathTest,
    ::testing::Values(
        // Built-in ports count from 1, their devices from 0.
        NamingCase{"", 1, "/dev/ttyS0"}, NamingCase{"", 12, "/dev/ttyS11"}, NamingCase{"", 0, ""},
        NamingCase{"", -1, ""}, NamingCase{"/dev/ttyUSB%d", 0, "/dev/ttyUSB0"},
        NamingCase{"/dev/ttyUSB%d", 7, "/dev/ttyUSB7"},
        // No number in it: a fixed device, whatever the port number says.
        NamingCase{"/dev/serial/by-id/usb-FT232R_A1B2-if00-port0", 5,
                   "/dev/serial/by-id/usb-FT232R_A1B2-if00-port0"},
        // Only the first %d is a number; any other % sequence is text, never a format.
        NamingCase{"/dev/tty%d-%d", 2, "/dev/tty2-%d"},
        NamingCase{"/tmp/%s%n%x%d", 3, "/tmp/%s%n%x3"}));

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
    if (const auto at = text.find("$DIR/"); at != std::string::npos)
      text.replace(at, 5, dir.path());
    return text;
  };

  const auto loop = MakePollLoop();
  TVaComm comm(*loop);
  comm.DeviceTemplate = with_dir(GetParam().path_template);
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
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OpenFailureTest,
    ::testing::Values(FailureCase{"Missing", "/nonexistent-scrivlet/ttyUSB%d", 3,
                                  "/nonexistent-scrivlet/ttyUSB3: No such file or directory"},
                      FailureCase{"Directory", "$DIR/", 1, "$DIR/: Is a directory"},
                      // Opens fine, then is no terminal: the descriptor must be given back.
                      FailureCase{"RegularFile", "$DIR/capture.txt", 1,
                                  "$DIR/capture.txt: Inappropriate ioctl for device"},
                      FailureCase{"PortZero", "", 0, "COM0: No such device"},
                      FailureCase{"NegativePort", "", -1, "COM-1: No such device"}),
    [](const ::testing::TestParamInfo<FailureCase>& tested) {
      return std::string(tested.param.name);
    });

}  // namespace
}  // namespace scrivlet
