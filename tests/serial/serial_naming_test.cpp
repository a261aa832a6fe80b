// Which device a port number and COMDevice template lead to, and how the
// system's failure messages are set into the texts the user sees.

#include <gtest/gtest.h>

#include <string>

#include "serial/serial_text.h"

namespace scrivlet {
namespace {

struct TemplateCase {
  std::int32_t port;
  std::string name;  // what the Windows build opens
};

class DeviceNameTest : public ::testing::TestWithParam<TemplateCase> {};

// Ports above 9 exist only in the device namespace; the port failure text
// names COM and the number either way.
TEST_P(DeviceNameTest, TemplateByPortNumber) {
  EXPECT_EQ(FillTemplate(ComNameTemplate(GetParam().port), GetParam().port), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Windows, DeviceNameTest,
                         ::testing::Values(TemplateCase{1, "COM1"}, TemplateCase{9, "COM9"},
                                           TemplateCase{10, "\\\\.\\COM10"},
                                           TemplateCase{0, "COM0"}, TemplateCase{-1, "COM-1"},
                                           TemplateCase{2147483647, "\\\\.\\COM2147483647"}));

struct MessageCase {
  std::string text;
  std::string expected;
};

class SystemMessageTest : public ::testing::TestWithParam<MessageCase> {};

// Messages from the system are set into a sentence: a closing full stop or
// line break (as other systems end theirs) would break it.
TEST_P(SystemMessageTest, SitsInsideTheFailureSentence) {
  EXPECT_EQ(StatisticsErrorText(5, GetParam().text),
            "Error retrieving statistics (5), " + GetParam().expected);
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
