// Arrivals through a socat pseudo-terminal pair, as a user feeds the program:
// every byte delivered once and in order, delivery ending when the port is
// closed or the far end goes away, and an idle main thread in between.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "loop/poll_loop_linux.h"
#include "serial/va_comm.h"
#include "serial_test_support.h"
#include "support/open_files_linux.h"

namespace scrivlet {
namespace {

using namespace std::chrono_literals;
using test_support::FirstDifference;
using test_support::LoopTimer;
using test_support::SocatPair;
using test_support::Watchdog;

class SocatPortTest : public ::testing::Test {
 protected:
  SocatPortTest() { comm.DeviceTemplate = socat.device_path(); }

  std::unique_ptr<DescriptorLoop> loop = MakePollLoop();
  SocatPair socat;
  TVaComm comm{*loop};
};

// The handler sends the next pieces itself: every other time one before its
// read, which that read may or may not take, and always one after it, which
// only a later delivery can bring.
TEST_F(SocatPortTest, BytesArrivingDuringDeliveriesComeOnceAndInOrder) {
  const std::string payload = test_support::RandomBytes(256 * 1024, 7);
  std::size_t sent = 0;
  int deliveries = 0;
  std::string received;
  const auto send_next = [&] {
    const std::size_t piece =
        std::min<std::size_t>(1 + (sent * 2654435761u) % 4000, payload.size() - sent);
    socat.Send(std::string_view(payload).substr(sent, piece));
    sent += piece;
  };
  comm.OnRxChar = [&](TVaComm& port, std::int32_t count) {
    const bool send_first = ++deliveries % 2 == 0;
    if (send_first && sent < payload.size()) send_next();
    const std::string text = port.ReadWaitingText();
    EXPECT_GE(text.size(), static_cast<std::size_t>(count));
    received += text;
    if (sent < payload.size()) send_next();
    if (received.size() >= payload.size()) loop->Quit();
  };
  comm.OpenPort();
  send_next();
  Watchdog watchdog(*loop, 20s);
  loop->Run();
  EXPECT_EQ(FirstDifference(payload, received), "none");
  EXPECT_GT(deliveries, 10);
}

// The shell reports what escapes a handler and the loop goes on; so must
// delivery.
TEST_F(SocatPortTest, DeliveryGoesOnAfterAHandlerThrows) {
  std::string failures;
  loop->SetFailureHandler([&](const std::exception& failure) { failures += failure.what(); });
  int deliveries = 0;
  std::string received;
  comm.OnRxChar = [&](TVaComm& port, std::int32_t) {
    received += port.ReadWaitingText();
    if (++deliveries == 1) {
      socat.Send("second");
      throw std::runtime_error("handler failed");
    }
    if (received.find("second") != std::string::npos) loop->Quit();
  };
  comm.OpenPort();
  socat.Send("first");
  Watchdog watchdog(*loop);
  loop->Run();
  EXPECT_EQ(failures, "handler failed");
  EXPECT_EQ(received, "firstsecond");
}

TEST_F(SocatPortTest, ClosingInsideTheHandlerEndsDelivery) {
  int deliveries = 0;
  comm.OnRxChar = [&](TVaComm& port, std::int32_t) {
    ++deliveries;
    (void)port.ReadWaitingText();
    EXPECT_TRUE(port.ClosePort());
    socat.Send("after the close");
  };
  comm.OpenPort();
  socat.Send("x");
  LoopTimer stop(*loop, 500ms, [&] { loop->Quit(); });
  loop->Run();
  EXPECT_EQ(deliveries, 1);
  EXPECT_FALSE(comm.Active());
  EXPECT_EQ(comm.ReadWaitingText(), "");
}

// Bytes the device holds when the port closes are not dropped: the close
// delivers them first, and nothing comes after it.
TEST_F(SocatPortTest, ClosingDeliversWhatWaitsThenNothing) {
  int deliveries = 0;
  std::string received;
  comm.OnRxChar = [&](TVaComm& sender, std::int32_t) {
    ++deliveries;
    received += sender.ReadWaitingText();
  };
  comm.OpenPort();
  socat.Send("waiting when closed");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(comm.ClosePort());
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(received, "waiting when closed");
  socat.Send("after the close");
  LoopTimer stop(*loop, 300ms, [&] { loop->Quit(); });
  loop->Run();
  EXPECT_EQ(deliveries, 1);
}

// A last read that fails at the close (here the port's descriptor is made a
// directory's, which reads as EISDIR: no sign of a device gone) still closes
// the port, and the failure comes back to be said rather than vanishing.
TEST_F(SocatPortTest, ClosingWhoseLastReadFailsReturnsTheFailure) {
  comm.OnRxChar = [&](TVaComm& sender, std::int32_t) { (void)sender.ReadWaitingText(); };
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

// Situations in which the port is open but has nothing for anyone: the main
// thread must sleep in the loop, not spin, and stay up.
enum class Idle { kFarEndGoneBeforeTheLoop, kFarEndGoneDuringADelivery, kNobodyHandlesArrivals };

class SocatPortIdleTest : public SocatPortTest, public ::testing::WithParamInterface<Idle> {};

TEST_P(SocatPortIdleTest, MainThreadSleeps) {
  int deliveries = 0;
  switch (GetParam()) {
    case Idle::kFarEndGoneBeforeTheLoop:
      comm.OnRxChar = [&](TVaComm&, std::int32_t) { ++deliveries; };
      comm.OpenPort();
      socat.Kill();
      break;
    case Idle::kFarEndGoneDuringADelivery:
      comm.OnRxChar = [&](TVaComm& port, std::int32_t) {
        if (++deliveries > 1) return;
        socat.Kill();
        (void)port.ReadWaitingText();
      };
      comm.OpenPort();
      socat.Send("last words");
      break;
    case Idle::kNobodyHandlesArrivals:
      comm.OpenPort();
      socat.Send(test_support::RandomBytes(20000, 3));
      break;
  }
  const double cpu_before = test_support::ProcessCpuSeconds();
  LoopTimer stop(*loop, 1s, [&] { loop->Quit(); });
  loop->Run();
  const double cpu = test_support::ProcessCpuSeconds() - cpu_before;

  // A spinning loop uses the whole second; a sleeping one next to nothing.
  EXPECT_LT(cpu, 0.2);
  EXPECT_LE(deliveries, GetParam() == Idle::kFarEndGoneDuringADelivery ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocatPortIdleTest,
                         ::testing::Values(Idle::kFarEndGoneBeforeTheLoop,
                                           Idle::kFarEndGoneDuringADelivery,
                                           Idle::kNobodyHandlesArrivals),
                         [](const ::testing::TestParamInfo<Idle>& tested) {
                           switch (tested.param) {
                             case Idle::kFarEndGoneBeforeTheLoop:
                               return std::string("FarEndGoneBeforeTheLoop");
                             case Idle::kFarEndGoneDuringADelivery:
                               return std::string("FarEndGoneDuringADelivery");
                             case Idle::kNobodyHandlesArrivals:
                               return std::string("NobodyHandlesArrivals");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace scrivlet
