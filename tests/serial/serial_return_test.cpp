// A device that goes away while the port is open and comes back at the same
// path, on socat pseudo-terminals reached directly or through a link of the
// user's: the loss reported once and the device released at once, the port
// reopened by itself, bytes before and after in order.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "loop/poll_loop_linux.h"
#include "serial/va_comm.h"
#include "serial_test_support.h"
#include "support/open_files_linux.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

using namespace std::chrono_literals;
using test_support::DeviceHolder;
using test_support::LoopTimer;
using test_support::SocatPair;
using test_support::TempDir;
using test_support::Watchdog;

enum class Naming { kSocatLink, kUserLinkToIt };

class PortReturnTest : public ::testing::TestWithParam<Naming> {
 protected:
  PortReturnTest() {
    comm.DeviceTemplate = socat.device_path();
    if (GetParam() == Naming::kUserLinkToIt) {
      // A link that stays while its target comes and goes, in a directory
      // of its own: only the target's directory can tell of the return.
      comm.DeviceTemplate = links.path() + "scale";
      std::filesystem::create_symlink(socat.device_path(), comm.DeviceTemplate);
    }
    comm.OnRxChar = [this](TVaComm& port, std::int32_t) {
      received += port.ReadWaitingText();
      if (!awaited.empty() && received.ends_with(awaited)) loop->Quit();
    };
    comm.OnPortLost = [this](TVaComm&, const std::string& reason) {
      ++lost;
      loss_reason = reason;
      loop->Quit();
    };
    comm.OnPortBack = [this](TVaComm&) {
      ++back;
      loop->Quit();
    };
    comm.OnPortBusy = [this](TVaComm&, const std::string& reason) {
      ++busy;
      busy_reason = reason;
      loop->Quit();
    };
  }

  // Runs the loop until a handler ends it; false when time ran out.
  bool RunUntilQuit(std::chrono::milliseconds limit = 5s) {
    bool timed_out = false;
    LoopTimer timer(*loop, limit, [&] {
      timed_out = true;
      loop->Quit();
    });
    loop->Run();
    return !timed_out;
  }

  void Capture(const std::string& text) {
    awaited = text;
    socat.Send(text);
    ASSERT_TRUE(RunUntilQuit()) << "received \"" << received << "\", waiting for \"" << text
                                << "\"";
    awaited.clear();
  }

  std::string Device() const { return std::filesystem::canonical(comm.DeviceTemplate).string(); }

  std::unique_ptr<DescriptorLoop> loop = MakePollLoop();
  SocatPair socat;
  TempDir links;
  TVaComm comm{*loop};
  std::string received;
  std::string awaited;
  int lost = 0;
  int back = 0;
  int busy = 0;
  std::string loss_reason;
  std::string busy_reason;
};

TEST_P(PortReturnTest, LostDeviceIsReleasedReportedOnceAndReopenedWhenBack) {
  comm.OpenPort();
  const std::string device = Device();
  Capture("before;");

  // Bytes on their way when the far end goes are lost with it, or not.
  socat.Send("during;");
  socat.Kill();
  ASSERT_TRUE(RunUntilQuit()) << "the loss was not reported";
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(loss_reason.empty());
  EXPECT_TRUE(comm.Lost());
  EXPECT_FALSE(comm.Active());
  EXPECT_FALSE(test_support::HasOpen(::getpid(), device))
      << "the device is still held after it has gone";
  EXPECT_EQ(comm.ReadWaitingText(), "");

  socat.Start();
  ASSERT_TRUE(RunUntilQuit()) << "the port was not reopened";
  EXPECT_EQ(back, 1);
  EXPECT_TRUE(comm.Active());
  EXPECT_FALSE(comm.Lost());

  Capture("after;");
  const std::string between = received.substr(7, received.size() - 7 - 6);
  EXPECT_TRUE(received.starts_with("before;") && std::string("during;").starts_with(between))
      << received;
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(busy, 0);

  // And again: every loss is reported once, every return brings it back.
  socat.Kill();
  ASSERT_TRUE(RunUntilQuit());
  socat.Start();
  ASSERT_TRUE(RunUntilQuit());
  Capture("third;");
  EXPECT_EQ(lost, 2);
  EXPECT_EQ(back, 2);
}

TEST_P(PortReturnTest, WithoutReconnectTheLossIsReportedAndThePortStaysClosed) {
  comm.Reconnect = false;
  comm.OpenPort();
  Capture("before;");
  socat.Kill();
  ASSERT_TRUE(RunUntilQuit());
  EXPECT_EQ(lost, 1);
  socat.Start();
  EXPECT_FALSE(RunUntilQuit(500ms));
  EXPECT_EQ(back, 0);
  EXPECT_FALSE(comm.Active());
  // Closing ends it all the same.
  EXPECT_TRUE(comm.ClosePort());
  EXPECT_FALSE(comm.Lost());
}

// The device comes back while another program has it: said once, with who
// holds it, and opened as soon as that program lets go.
TEST_P(PortReturnTest, DeviceBackButHeldIsReportedOnceAndOpenedWhenFree) {
  comm.OpenPort();
  Capture("before;");
  socat.Kill();
  ASSERT_TRUE(RunUntilQuit());
  // Back and taken before the loop gets to look.
  socat.Start();
  DeviceHolder holder(socat.device_path());
  const pid_t holder_pid = holder.pid();
  ASSERT_TRUE(RunUntilQuit()) << "the busy device was not reported";
  EXPECT_EQ(busy, 1);
  EXPECT_NE(busy_reason.find(" " + std::to_string(holder_pid) + " (scrivlet_serial)"),
            std::string::npos)
      << busy_reason;
  EXPECT_FALSE(comm.Active());

  // Attempts meanwhile, if any, say nothing more.
  EXPECT_FALSE(RunUntilQuit(300ms));
  holder.Release();
  ASSERT_TRUE(RunUntilQuit()) << "the port was not opened once free";
  EXPECT_EQ(back, 1);
  EXPECT_EQ(busy, 1);
  Capture("after;");
  EXPECT_TRUE(received.starts_with("before;")) << received;
}

// Closing while the device is waited for ends the waiting; nothing is
// reported when it comes back.
TEST_P(PortReturnTest, ClosingEndsTheWait) {
  comm.OpenPort();
  socat.Kill();
  ASSERT_TRUE(RunUntilQuit());
  EXPECT_TRUE(comm.ClosePort());
  socat.Start();
  EXPECT_FALSE(RunUntilQuit(500ms));
  EXPECT_EQ(back, 0);
  EXPECT_FALSE(comm.Active());
}

INSTANTIATE_TEST_SUITE_P(Names, PortReturnTest,
                         ::testing::Values(Naming::kSocatLink, Naming::kUserLinkToIt),
                         [](const ::testing::TestParamInfo<Naming>& tested) {
                           return std::string(tested.param == Naming::kSocatLink ? "SocatLink"
                                                                                 : "UserLinkToIt");
                         });

}  // namespace
}  // namespace scrivlet
