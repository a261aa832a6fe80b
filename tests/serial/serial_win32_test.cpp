// What the port does on Windows beyond the contract: COM ports by number.

#include <gtest/gtest.h>

#include <string>

#include "loop/message_loop_win32.h"
#include "serial/va_comm.h"

namespace scrivlet {
namespace {

TEST(Win32SerialOpenTest, MissingPortFailsAndStaysClosed) {
  auto loop = MakeMessageLoop();
  TVaComm comm(*loop);
  comm.PortNum = 47;  // never mapped
  comm.DeviceName = "\\\\.\\COM%d";
  try {
    comm.OpenPort();
    FAIL() << "opened a port that does not exist";
  } catch (const SerialError& failure) {
    EXPECT_NE(std::string(failure.what()).find("COM47"), std::string::npos) << failure.what();
  }
  EXPECT_FALSE(comm.Active());
  EXPECT_TRUE(comm.ClosePort());
}

}  // namespace
}  // namespace scrivlet
