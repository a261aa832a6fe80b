/*
 * Implements the contract fixtures' loop control: LoopAlarm sleeps on a thread of its own and
 * posts a one-shot callback to the loop, which RunUntilQuit and RunFor use to bound each run of
 * the loop. Handlers set by ReadInto and CountLossesAndReturns end the loop early by calling Quit.
 * The SetUp methods skip a case when Connect finds no line.
 */
#include "port_contract.h"

#include <utility>

namespace scrivlet::test_support {

LoopAlarm::LoopAlarm(MainLoop& loop, std::chrono::milliseconds after, std::function<void()> fire)
    : state_(std::make_shared<State>()) {
  state_->fire = std::move(fire);
  // The thread captures its own shared copy of the state, so the state outlives the alarm object
  // if the posted task runs after the destructor.
  thread_ = std::thread([&loop, after, state = state_] {
    std::unique_lock<std::mutex> lock(state->mutex);
    // wait_for returns true when the destructor set `over` before `after` elapsed, and then
    // nothing is posted.
    if (state->changed.wait_for(lock, after, [&] { return state->over; })) return;
    // Handed to the loop's thread, where the object may have ended by the
    // time it runs: the state says so.
    loop.Post([state] {
      // `fire` is copied out under the lock and called only after the lock is released, so the
      // mutex is not held while `fire` runs.
      std::function<void()> now;
      {
        std::lock_guard<std::mutex> held(state->mutex);
        if (state->over) return;
        state->over = true;
        now = state->fire;
      }
      now();
    });
  });
}

// Setting `over` and notifying wakes the sleeping thread at once, so the join does not wait out
// the whole delay.
LoopAlarm::~LoopAlarm() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->over = true;
  }
  state_->changed.notify_all();
  thread_.join();
}

bool PortContract::Connect(const PortPairKind& kind) {
  pair = kind.make();
  if (!pair) return false;
  pair->Aim(comm);
  return true;
}

bool PortContract::RunUntilQuit(std::chrono::milliseconds limit) {
  bool timed_out = false;
  LoopAlarm alarm(*loop, limit, [&] {
    timed_out = true;
    loop->Quit();
  });
  EXPECT_TRUE(loop->Run().ok());
  return !timed_out;
}

void PortContract::RunFor(std::chrono::milliseconds time) {
  LoopAlarm stop(*loop, time, [this] { loop->Quit(); });
  EXPECT_TRUE(loop->Run().ok());
}

void PortContract::ReadInto(std::string_view chunk) {
  EXPECT_FALSE(chunk.empty());
  ++deliveries;
  received += chunk;
  // The test is >= rather than ==, so a chunk that carries `received` past `until` still ends the
  // loop.
  if (received.size() >= until) loop->Quit();
}

void PortContract::CaptureUntil(std::size_t expected) {
  if (received.size() >= expected) return;
  until = expected;
  EXPECT_TRUE(RunUntilQuit(std::chrono::seconds(10)))
      << "got " << received.size() << " of " << expected;
}

void PortContract::CountLossesAndReturns() {
  comm.OnRxChar = [this](TVaComm&, std::string_view chunk) {
    received += chunk;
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

void PortContract::Capture(const std::string& text) {
  awaited = text;
  pair->Send(text);
  ASSERT_TRUE(RunUntilQuit()) << "received \"" << received << "\", waiting for \"" << text << "\"";
  awaited.clear();
}

namespace {
constexpr const char* kNoLine = "no serial line in this run (run it through ctest)";
}  // namespace

void PortDeliveryTest::SetUp() {
  if (!Connect(GetParam())) GTEST_SKIP() << kNoLine;
}

void PortIdleTest::SetUp() {
  if (!Connect(PortPairKinds().front())) GTEST_SKIP() << kNoLine;
}

void PortReturnTest::SetUp() {
  if (!Connect(GetParam())) GTEST_SKIP() << kNoLine;
  CountLossesAndReturns();
}

std::string KindName(const ::testing::TestParamInfo<PortPairKind>& tested) {
  return tested.param.name;
}

}  // namespace scrivlet::test_support
