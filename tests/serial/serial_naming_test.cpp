// Which device a port number and COMDevice template lead to, and how the
// system's failure messages are set into the texts the user sees.

#include <gtest/gtest.h>

#include <string>

#include "serial/serial_text.h"
#include "serial/va_comm.h"
#include "shell/event_loop.h"

namespace scrivlet {
namespace {

struct NamingCase {
  std::string path_template;
  std::int32_t port;
  std::string path;  // empty: no device
};

class DevicePathTest : public ::testing::TestWithParam<NamingCase> {};

TEST_P(DevicePathTest, FormsThePathTheOpenUses) {
  const auto loop = MakePollEventLoop();
  TVaComm comm(*loop);
  comm.DevicePathTemplate = GetParam().path_template;
  comm.PortNum = GetParam().port;
  EXPECT_EQ(comm.DevicePath(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, DevicePathTest,
    ::testing::Values(
        // Built-in ports count from 1, their devices from 0.
        NamingCase{"", 1, "/dev/ttyS0"}, NamingCase{"", 12, "/dev/ttyS11"},
        NamingCase{"", 0, ""}, NamingCase{"", -1, ""},
        NamingCase{"/dev/ttyUSB%d", 0, "/dev/ttyUSB0"}, NamingCase{"/dev/ttyUSB%d", 7, "/dev/ttyUSB7"},
        // No number in it: a fixed device, whatever the port number says.
        NamingCase{"/dev/serial/by-id/usb-FT232R_A1B2-if00-port0", 5,
                   "/dev/serial/by-id/usb-FT232R_A1B2-if00-port0"},
        // Only the first %d is a number; any other % sequence is text, never a format.
        NamingCase{"/dev/tty%d-%d", 2, "/dev/tty2-%d"}, NamingCase{"/tmp/%s%n%x%d", 3, "/tmp/%s%n%x3"}));

struct MessageCase {
  std::string text;
  std::string expected;
};

class SystemMessageTest : public ::testing::TestWithParam<MessageCase> {};

// Messages from the system are set into a sentence: a closing full stop or
// line break (as other systems end theirs) would break it.
TEST_P(SystemMessageTest, SitsInsideTheFailureSentence) {
  EXPECT_EQ(StatisticsErrorText(5, GetParam().text), "Error retrieving statistics (5), " + GetParam().expected);
  EXPECT_EQ(ReadErrorText(-22, GetParam().text), "Read error (-22), " + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trailers, SystemMessageTest,
    ::testing::Values(MessageCase{"Input/output error", "Input/output error"},
                      MessageCase{"The device is not ready.\r\n", "The device is not ready"},
                      MessageCase{"Access denied. \n.\t ", "Access denied"},
                      MessageCase{"v1.2 firmware fault", "v1.2 firmware fault"},
                      MessageCase{" . \r\n", ""}, MessageCase{"", ""}));

}  // namespace
}  // namespace scrivlet
