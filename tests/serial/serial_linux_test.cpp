// What the port does on Linux beyond the contract, on the same socat lines:
// a last read that fails at the close, and a device that comes back while
// another program holds it, whom the port names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "loop/poll_loop_linux.h"
#include "port_contract.h"
#include "serial/va_comm.h"
#include "serial_test_support.h"
#include "support/open_files_linux.h"

namespace scrivlet {
namespace {

using namespace std::chrono_literals;
using test_support::DeviceHolder;
using test_support::PortReturnTest;
using test_support::SocatPair;

class SocatPortTest : public ::testing::Test {
 protected:
  SocatPortTest() { comm.DeviceTemplate = socat.device_path(); }

  std::unique_ptr<DescriptorLoop> loop = MakePollLoop();
  SocatPair socat;
  TVaComm comm{*loop};
};

// A last read that fails at the close (here the port's descriptor is made a
// directory's, which reads as EISDIR: no sign of a device gone) still closes
// the port, and the failure comes back to be said rather than vanishing.
TEST_F(SocatPortTest, ClosingWhoseLastReadFailsReturnsTheFailure) {
  comm.OnRxChar = [&](TVaComm&, std::string_view) {};
  comm.OpenPort();
  char device[PATH_MAX];
  ASSERT_NE(::realpath(socat.device_path().c_str(), device), nullptr);
  const int port_fd = test_support::DescriptorOf(::getpid(), device);
  ASSERT_GE(port_fd, 0);
  const int directory = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(::dup2(directory, port_fd), port_fd);
  ::close(directory);
  const Status closed = comm.ClosePort();
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().text.find("Read error"), std::string::npos) << closed.error().text;
  EXPECT_FALSE(comm.Active());
  // Closed for good: a second close has nothing to say.
  EXPECT_TRUE(comm.ClosePort());
}

// The device comes back while another program has it: said once, with who
// holds it, and opened as soon as that program lets go. A case of the
// contract's return fixture, run on each of its lines.
TEST_P(PortReturnTest, DeviceBackButHeldIsReportedOnceAndOpenedWhenFree) {
  comm.OpenPort();
  Capture("before;");
  pair->TakeAway();
  ASSERT_TRUE(RunUntilQuit());
  // Back and taken before the loop gets to look.
  pair->GiveBack();
  DeviceHolder holder(comm.DevicePath());
  const pid_t holder_pid = holder.pid();
  ASSERT_TRUE(RunUntilQuit(5s)) << "the busy device was not reported";
  EXPECT_EQ(busy, 1);
  EXPECT_NE(busy_reason.find(" " + std::to_string(holder_pid) + " (scrivlet_serial)"),
            std::string::npos)
      << busy_reason;
  EXPECT_FALSE(comm.Active());

  // Attempts meanwhile, if any, say nothing more.
  EXPECT_FALSE(RunUntilQuit(300ms));
  holder.Release();
  ASSERT_TRUE(RunUntilQuit(5s)) << "the port was not opened once free";
  EXPECT_EQ(back, 1);
  EXPECT_EQ(busy, 1);
  Capture("after;");
  EXPECT_TRUE(received.starts_with("before;")) << received;
}

}  // namespace
}  // namespace scrivlet
