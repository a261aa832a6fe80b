#pragma once
// The fixtures of the serial contract: a port on a line of the platform's
// (port_pair.h), the loop it delivers on, and what its handlers saw. The
// contract's cases are in serial_contract_test.cpp; a platform file may add
// its own cases to these fixtures.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "loop/main_loop.h"
#include "port_pair.h"
#include "serial/va_comm.h"

namespace scrivlet::test_support {

// Calls `fire` once on the loop's thread after `after`, unless the object
// ends first. A sleeping thread hands it over, so it works on any loop and
// costs the main thread nothing while it waits.
class LoopAlarm {
 public:
  LoopAlarm(MainLoop& loop, std::chrono::milliseconds after, std::function<void()> fire);
  ~LoopAlarm();
  LoopAlarm(const LoopAlarm&) = delete;
  LoopAlarm& operator=(const LoopAlarm&) = delete;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;  // fired or called off
    std::function<void()> fire;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The time a thing the port must do may take before the case fails; only a
// broken port waits it out.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(15);

class PortContract {
 protected:
  // Takes a fresh line of `kind` and aims the port at it; false when this
  // run has no such line.
  bool Connect(const PortPairKind& kind);
  // Runs the loop until a handler ends it; false when `limit` ran out first.
  bool RunUntilQuit(std::chrono::milliseconds limit = kPatience);
  // Runs the loop for `time`, whatever happens meanwhile.
  void RunFor(std::chrono::milliseconds time);

  // Every arrival taken into `received`; the loop ends once `until` bytes
  // have come.
  void ReadInto(std::string_view chunk);
  // Runs the loop until `expected` bytes have come or time runs out.
  void CaptureUntil(std::size_t expected);

  // The handlers of a port that loses its device: arrivals into `received`
  // (ending the loop once it ends with `awaited`), and the loss, the return
  // and the busy device counted, each ending the loop.
  void CountLossesAndReturns();
  // Sends `text` and runs until it has come.
  void Capture(const std::string& text);

  std::unique_ptr<MainLoop> loop = MakeMainLoop();
  std::unique_ptr<PortPair> pair;  // before the port: it outlives the port
  TVaComm comm{*loop};
  std::string received;
  std::size_t until = 0;
  int deliveries = 0;
  std::string awaited;
  int lost = 0;
  int back = 0;
  int busy = 0;
  std::string loss_reason;
  std::string busy_reason;
};

// What the port delivers, and how closing ends it: on the plain line.
class PortDeliveryTest : public PortContract, public ::testing::TestWithParam<PortPairKind> {
 protected:
  void SetUp() override;
};

// Situations in which the port is open but has nothing for anyone: the main
// thread must sleep in the loop, not spin, and stay up.
enum class Idle { kFarEndGoneBeforeTheLoop, kFarEndGoneDuringADelivery, kNobodyHandlesArrivals };

class PortIdleTest : public PortContract, public ::testing::TestWithParam<Idle> {
 protected:
  void SetUp() override;
};

// A device that goes away while the port is open and comes back under the
// same name: on every kind of line.
class PortReturnTest : public PortContract, public ::testing::TestWithParam<PortPairKind> {
 protected:
  void SetUp() override;
};

// The name of a case on `kind`: the kind's.
std::string KindName(const ::testing::TestParamInfo<PortPairKind>& tested);

}  // namespace scrivlet::test_support
