// What the port promises on every platform, on a real line of the
// platform's (socat pseudo-terminals on Linux, the COM ports Wine maps to
// them on Windows): every byte delivered once and in order, delivery ending
// when the port is closed, an idle main thread, and a device that goes away
// reported once and reopened when it is back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "port_contract.h"
#include "serial_payloads.h"

namespace scrivlet::test_support {
namespace {

using namespace std::chrono_literals;

TEST_P(PortDeliveryTest, EveryByteValueArrivesUnchangedAndInOrder) {
  comm.OnRxChar = [this](TVaComm&, std::string_view chunk) { ReadInto(chunk); };
  comm.OpenPort();
  ASSERT_TRUE(comm.Active());
  const std::string sent = AllByteValues(8);
  pair->Send(sent);
  CaptureUntil(sent.size());
  EXPECT_TRUE(received == sent) << FirstDifference(sent, received);
}

TEST_P(PortDeliveryTest, BurstsOfRandomBytesArriveWhole) {
  comm.OnRxChar = [this](TVaComm&, std::string_view chunk) { ReadInto(chunk); };
  comm.OpenPort();
  std::mt19937 random(7);
  std::string sent;
  for (int burst = 0; burst < 20; ++burst) {
    std::string bytes(1 + random() % 3000, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    pair->Send(bytes);
    sent += bytes;
  }
  CaptureUntil(sent.size());
  EXPECT_TRUE(received == sent) << FirstDifference(sent, received);
  // Several bytes come with one delivery: they are not handed over one by one.
  EXPECT_LT(deliveries, static_cast<int>(sent.size() / 4));
}

// The handler sends the next pieces itself: every other time one before its
// read, which that read may or may not take, and always one after it, which
// only a later delivery can bring.
TEST_P(PortDeliveryTest, BytesArrivingDuringDeliveriesComeOnceAndInOrder) {
  const std::string payload = RandomBytes(256 * 1024, 7);
  std::size_t sent = 0;
  const auto send_next = [&] {
    const std::size_t piece =
        std::min<std::size_t>(1 + (sent * 2654435761u) % 4000, payload.size() - sent);
    pair->Send(std::string_view(payload).substr(sent, piece));
    sent += piece;
  };
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    const bool send_first = ++deliveries % 2 == 0;
    if (send_first && sent < payload.size()) send_next();
    EXPECT_FALSE(chunk.empty());
    received += chunk;
    if (sent < payload.size()) send_next();
    if (received.size() >= payload.size()) loop->Quit();
  };
  comm.OpenPort();
  send_next();
  EXPECT_TRUE(RunUntilQuit(20s)) << "got " << received.size() << " of " << payload.size();
  EXPECT_EQ(FirstDifference(payload, received), "none");
  EXPECT_GT(deliveries, 10);
}

TEST_P(PortDeliveryTest, BytesArrivingDuringADeliveryComeWithALaterOne) {
  bool first = true;
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    if (first) {
      first = false;
      // More data comes while this delivery is being handled.
      pair->Send("second part;");
      std::this_thread::sleep_for(200ms);
    }
    ReadInto(chunk);
  };
  comm.OpenPort();
  pair->Send("first part;");
  const std::string all = "first part;second part;";
  CaptureUntil(all.size());
  EXPECT_EQ(received, all);
  // A little more: nothing was left behind or doubled.
  pair->Send("third;");
  CaptureUntil(all.size() + 6);
  EXPECT_EQ(received, all + "third;");
}

// The shell reports what escapes a handler and the loop goes on; so must
// delivery.
TEST_P(PortDeliveryTest, DeliveryGoesOnAfterAHandlerThrows) {
  std::string failures;
  loop->SetFailureHandler([&](const std::exception& failure) { failures += failure.what(); });
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    received += chunk;
    if (++deliveries == 1) {
      pair->Send("second");
      throw std::runtime_error("handler failed");
    }
    if (received.find("second") != std::string::npos) loop->Quit();
  };
  comm.OpenPort();
  pair->Send("first");
  EXPECT_TRUE(RunUntilQuit()) << "received \"" << received << "\"";
  EXPECT_EQ(failures, "handler failed");
  EXPECT_EQ(received, "firstsecond");
}

// A close from inside the handler does not wait for that delivery to end,
// and ends delivery for good.
TEST_P(PortDeliveryTest, ClosingInsideTheHandlerEndsDelivery) {
  comm.OnRxChar = [&](TVaComm& port, std::string_view chunk) {
    ++deliveries;
    received += chunk;
    EXPECT_TRUE(port.ClosePort());
    // The handler goes on after the close; nothing more comes.
    pair->Send("after the close");
    loop->Quit();
  };
  comm.OpenPort();
  pair->Send("once");
  EXPECT_TRUE(RunUntilQuit(10s)) << "no delivery";
  RunFor(500ms);
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(received, "once");
  EXPECT_FALSE(comm.Active());
}

// Bytes that wait when the port closes, read from the device or handed over
// and not yet served by the main thread, are not dropped: the close
// delivers them first, and nothing comes after it.
TEST_P(PortDeliveryTest, ClosingDeliversWhatWaitsThenNothing) {
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    ++deliveries;
    received += chunk;
  };
  comm.OpenPort();
  pair->Send("waiting when closed");
  // Time for the bytes to come through; the main thread does not serve them.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(comm.ClosePort());
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(received, "waiting when closed");
  EXPECT_FALSE(comm.Active());

  // What comes after, and any hand-over still queued, finds the port closed.
  pair->Send("after the close");
  RunFor(500ms);
  EXPECT_EQ(deliveries, 1);
}

TEST_P(PortDeliveryTest, ReopenedPortCapturesAgain) {
  comm.OnRxChar = [this](TVaComm&, std::string_view chunk) { ReadInto(chunk); };
  comm.OpenPort();
  EXPECT_TRUE(comm.ClosePort());
  comm.OpenPort();
  pair->Send("again");
  CaptureUntil(5);
  EXPECT_EQ(received, "again");
}

TEST_P(PortDeliveryTest, SpeedOfZeroOrLessFails) {
  for (const std::int32_t speed : {0, -9600}) {
    comm.UserBaudrate = speed;
    EXPECT_THROW(comm.OpenPort(), SerialError) << speed;
    EXPECT_FALSE(comm.Active());
  }
}

INSTANTIATE_TEST_SUITE_P(Line, PortDeliveryTest, ::testing::Values(PortPairKinds().front()),
                         KindName);

TEST_P(PortIdleTest, MainThreadSleeps) {
  switch (GetParam()) {
    case Idle::kFarEndGoneBeforeTheLoop:
      comm.OnRxChar = [&](TVaComm&, std::string_view) { ++deliveries; };
      comm.OpenPort();
      pair->TakeAway();
      break;
    case Idle::kFarEndGoneDuringADelivery:
      comm.OnRxChar = [&](TVaComm&, std::string_view) {
        if (++deliveries > 1) return;
        pair->TakeAway();
      };
      comm.OpenPort();
      pair->Send("last words");
      break;
    case Idle::kNobodyHandlesArrivals:
      comm.OpenPort();
      pair->Send(RandomBytes(20000, 3));
      break;
  }
  const double cpu_before = ProcessCpuSeconds();
  RunFor(1s);
  const double cpu = ProcessCpuSeconds() - cpu_before;

  // A spinning loop uses the whole second; a sleeping one next to nothing.
  EXPECT_LT(cpu, 0.2);
  EXPECT_LE(deliveries, GetParam() == Idle::kFarEndGoneDuringADelivery ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortIdleTest,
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

// The loss reported once and the device released at once, the port reopened
// by itself when the device is back, bytes before and after in order.
TEST_P(PortReturnTest, LostDeviceIsReleasedReportedOnceAndReopenedWhenBack) {
  comm.OpenPort();
  Capture("before;");

  // Bytes on their way when the far end goes are lost with it, or not.
  pair->Send("during;");
  pair->TakeAway();
  ASSERT_TRUE(RunUntilQuit()) << "the loss was not reported";
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(loss_reason.empty());
  EXPECT_TRUE(comm.Lost());
  EXPECT_FALSE(comm.Active());
  EXPECT_NE(pair->HeldHere(), true) << "the device is still held after it has gone";

  pair->GiveBack();
  ASSERT_TRUE(RunUntilQuit()) << "the port was not reopened";
  EXPECT_EQ(back, 1);
  ASSERT_TRUE(comm.Active());
  EXPECT_FALSE(comm.Lost());

  Capture("after;");
  const std::string between = received.substr(7, received.size() - 7 - 6);
  EXPECT_TRUE(received.starts_with("before;") && std::string("during;").starts_with(between))
      << received;
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(busy, 0);

  // And again: every loss is reported once, every return brings it back.
  pair->TakeAway();
  ASSERT_TRUE(RunUntilQuit());
  pair->GiveBack();
  ASSERT_TRUE(RunUntilQuit());
  Capture("third;");
  EXPECT_EQ(lost, 2);
  EXPECT_EQ(back, 2);
}

TEST_P(PortReturnTest, WithoutReconnectTheLossIsReportedAndThePortStaysClosed) {
  comm.Reconnect = false;
  comm.OpenPort();
  Capture("before;");
  pair->TakeAway();
  ASSERT_TRUE(RunUntilQuit());
  EXPECT_EQ(lost, 1);
  pair->GiveBack();
  EXPECT_FALSE(RunUntilQuit(pair->ReturnNoticeTime()));
  EXPECT_EQ(back, 0);
  EXPECT_FALSE(comm.Active());
  // Closing ends it all the same.
  EXPECT_TRUE(comm.ClosePort());
  EXPECT_FALSE(comm.Lost());
}

// Closing while the device is waited for ends the waiting; nothing is
// reported when it comes back.
TEST_P(PortReturnTest, ClosingEndsTheWait) {
  comm.OpenPort();
  pair->TakeAway();
  ASSERT_TRUE(RunUntilQuit());
  EXPECT_TRUE(comm.ClosePort());
  pair->GiveBack();
  EXPECT_FALSE(RunUntilQuit(pair->ReturnNoticeTime()));
  EXPECT_EQ(back, 0);
  EXPECT_FALSE(comm.Active());
}

INSTANTIATE_TEST_SUITE_P(Names, PortReturnTest, ::testing::ValuesIn(PortPairKinds()), KindName);

}  // namespace
}  // namespace scrivlet::test_support
