// The Windows serial layer on real devices: a socat pair of pseudo-terminals
// whose ends Wine maps as COM ports. The test writes to one end through its
// COM port; the port under test reads the other.

#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "base/unique_handle_win32.h"
#include "loop/message_loop_win32.h"
#include "serial/va_comm.h"

namespace scrivlet {
namespace {

struct PortPair {
  int port = 0;
  int partner = 0;
};

// A pair the test runner mapped ("5:6 12:13"), or the one it can switch off.
PortPair MappedPorts(int index, const char* variable = "SCRIVLET_TEST_PORTS") {
  const char* pairs = std::getenv(variable);
  if (pairs == nullptr) return {};
  std::istringstream in(pairs);
  std::string pair;
  for (int i = 0; in >> pair; ++i) {
    if (i != index) continue;
    const auto colon = pair.find(':');
    return {std::stoi(pair.substr(0, colon)), std::stoi(pair.substr(colon + 1))};
  }
  return {};
}

std::string DeviceName(int port) { return "\\\\.\\COM" + std::to_string(port); }

// The far end of the line: what the test writes comes out at the port under test.
class Sender {
 public:
  explicit Sender(int port)
      : handle_(::CreateFileA(DeviceName(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {}
  bool ok() const { return static_cast<bool>(handle_); }
  void Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      ASSERT_TRUE(::WriteFile(handle_.get(), bytes.data() + done,
                              static_cast<DWORD>(bytes.size() - done), &n, nullptr));
      done += n;
    }
  }

 private:
  UniqueHandle handle_;
};

// Ends a loop that a broken test would leave running, as a failure.
class Watchdog {
 public:
  Watchdog(EventLoop& loop, std::chrono::milliseconds limit) {
    thread_ = std::thread([this, &loop, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
        fired_ = true;
        loop.Post([&loop] { loop.Quit(); });
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Where `actual` first differs from `expected`, instead of two long dumps.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  if (at == expected.size() && at == actual.size()) return "equal";
  return "first difference at byte " + std::to_string(at) + " of " +
         std::to_string(expected.size()) + " expected, " + std::to_string(actual.size()) +
         " received";
}

std::string AllByteValues(int rounds) {
  std::string bytes;
  for (int r = 0; r < rounds; ++r) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

class Win32SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = MappedPorts(0);
    if (ports_.port == 0) GTEST_SKIP() << "no COM ports mapped (run through cmake/wine-run.sh)";
    sender_ = std::make_unique<Sender>(ports_.partner);
    ASSERT_TRUE(sender_->ok()) << "COM" << ports_.partner;
    comm_.PortNum = ports_.port;
    comm_.DeviceName = "\\\\.\\COM%d";
    comm_.UserBaudrate = 115200;
  }

  // Runs the loop until `expected` bytes have been read or time runs out.
  void CaptureUntil(std::size_t expected) {
    Watchdog watchdog(*loop_, std::chrono::seconds(10));
    if (received_.size() < expected) {
      until_ = expected;
      loop_->Run();
    }
    EXPECT_FALSE(watchdog.fired()) << "got " << received_.size() << " of " << expected;
  }

  void ReadInto(TVaComm& sender, std::int32_t count) {
    EXPECT_GE(count, 1);
    ++deliveries_;
    received_ += sender.ReadWaitingText();
    if (received_.size() >= until_) loop_->Quit();
  }

  std::unique_ptr<EventLoop> loop_ = MakeMessageLoop();
  TVaComm comm_{*loop_};
  PortPair ports_;
  std::unique_ptr<Sender> sender_;
  std::string received_;
  std::size_t until_ = 0;
  int deliveries_ = 0;
};

TEST_F(Win32SerialTest, EveryByteValueArrivesUnchangedAndInOrder) {
  comm_.OnRxChar = [this](TVaComm& sender, std::int32_t count) { ReadInto(sender, count); };
  comm_.OpenPort();
  ASSERT_TRUE(comm_.Active());
  const std::string sent = AllByteValues(8);
  sender_->Send(sent);
  CaptureUntil(sent.size());
  EXPECT_TRUE(received_ == sent) << FirstDifference(sent, received_);
}

TEST_F(Win32SerialTest, BurstsOfRandomBytesArriveWhole) {
  comm_.OnRxChar = [this](TVaComm& sender, std::int32_t count) { ReadInto(sender, count); };
  comm_.OpenPort();
  std::mt19937 random(7);
  std::string sent;
  for (int burst = 0; burst < 20; ++burst) {
    std::string bytes(1 + random() % 3000, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    sender_->Send(bytes);
    sent += bytes;
  }
  CaptureUntil(sent.size());
  EXPECT_TRUE(received_ == sent) << FirstDifference(sent, received_);
  // Several bytes come with one delivery: the worker does not hand them over one by one.
  EXPECT_LT(deliveries_, static_cast<int>(sent.size() / 4));
}

TEST_F(Win32SerialTest, BytesArrivingDuringADeliveryComeWithALaterOne) {
  bool first = true;
  comm_.OnRxChar = [&](TVaComm& sender, std::int32_t count) {
    if (first) {
      first = false;
      // More data comes while this delivery is being handled.
      sender_->Send("second part;");
      ::Sleep(200);
    }
    ReadInto(sender, count);
  };
  comm_.OpenPort();
  sender_->Send("first part;");
  const std::string all = "first part;second part;";
  CaptureUntil(all.size());
  EXPECT_EQ(received_, all);
  // A little more: nothing was left behind or doubled.
  sender_->Send("third;");
  CaptureUntil(all.size() + 6);
  EXPECT_EQ(received_, all + "third;");
}

TEST_F(Win32SerialTest, ClosingRunsAPendingDeliveryFirstAndNoneAfter) {
  int calls = 0;
  comm_.OnRxChar = [&](TVaComm& sender, std::int32_t) {
    ++calls;
    received_ += sender.ReadWaitingText();
  };
  comm_.OpenPort();
  sender_->Send("pending");
  // The worker hands the arrival over; the main thread does not serve it yet.
  ::Sleep(500);
  EXPECT_TRUE(comm_.ClosePort());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(received_, "pending");
  EXPECT_FALSE(comm_.Active());

  // The hand-over message still queued finds the port closed.
  sender_->Send("after");
  Watchdog stop(*loop_, std::chrono::milliseconds(500));
  loop_->Run();
  EXPECT_EQ(calls, 1);
}

TEST_F(Win32SerialTest, ClosingFromInsideADeliveryDoesNotWaitForIt) {
  int calls = 0;
  comm_.OnRxChar = [&](TVaComm& sender, std::int32_t) {
    ++calls;
    received_ += sender.ReadWaitingText();
    EXPECT_TRUE(sender.ClosePort());
    // The handler goes on after the close; reading now gives nothing.
    EXPECT_EQ(sender.ReadWaitingText(), "");
    loop_->Quit();
  };
  comm_.OpenPort();
  sender_->Send("once");
  {
    Watchdog watchdog(*loop_, std::chrono::seconds(10));
    loop_->Run();
    EXPECT_FALSE(watchdog.fired());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(received_, "once");
  EXPECT_FALSE(comm_.Active());
}

TEST_F(Win32SerialTest, ReopenedPortCapturesAgain) {
  comm_.OnRxChar = [this](TVaComm& sender, std::int32_t count) { ReadInto(sender, count); };
  comm_.OpenPort();
  EXPECT_TRUE(comm_.ClosePort());
  comm_.OpenPort();
  sender_->Send("again");
  CaptureUntil(5);
  EXPECT_EQ(received_, "again");
}

// The switched line of the test runner: its far end (socat) ended and its COM
// links removed while a flag file exists in the prefix, both back once the
// flag is gone.
class SwitchedLine {
 public:
  SwitchedLine() : ports_(MappedPorts(0, "SCRIVLET_TEST_SWITCHED_PORTS")) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr)
      flag_ = "Z:" + std::string(prefix) + "/line" + std::to_string(ports_.port) + ".down";
  }
  ~SwitchedLine() { GiveBack(); }
  bool available() const { return ports_.port != 0 && !flag_.empty(); }
  const PortPair& ports() const { return ports_; }
  void TakeAway() {
    UniqueHandle flag(
        ::CreateFileA(flag_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(static_cast<bool>(flag)) << flag_;
  }
  void GiveBack() { ::DeleteFileA(flag_.c_str()); }

 private:
  PortPair ports_;
  std::string flag_;
};

// The far end goes away with the port's device and comes back: the loss is
// reported once, the port closed, and reopened by itself when it is back.
TEST(Win32SerialReturnTest, LostPortIsReportedOnceAndCapturesAgainWhenBack) {
  SwitchedLine line;
  if (!line.available()) GTEST_SKIP() << "no switched line (run through cmake/wine-run.sh)";
  auto loop = MakeMessageLoop();
  TVaComm comm(*loop);
  comm.PortNum = line.ports().port;
  comm.DeviceName = "\\\\.\\COM%d";
  comm.UserBaudrate = 115200;
  std::string received;
  std::string awaited;
  int lost = 0;
  int back = 0;
  comm.OnRxChar = [&](TVaComm& sender, std::int32_t) {
    received += sender.ReadWaitingText();
    if (received == awaited) loop->Quit();
  };
  comm.OnPortLost = [&](TVaComm&, const std::string&) {
    ++lost;
    loop->Quit();
  };
  comm.OnPortBack = [&](TVaComm&) {
    ++back;
    loop->Quit();
  };
  const auto run = [&](const char* what) {
    Watchdog watchdog(*loop, std::chrono::seconds(15));
    loop->Run();
    EXPECT_FALSE(watchdog.fired()) << what;
  };
  comm.OpenPort();

  {
    Sender sender(line.ports().partner);
    ASSERT_TRUE(sender.ok());
    awaited = "before;";
    sender.Send(awaited);
    run("data before");
  }
  line.TakeAway();
  run("the loss");
  EXPECT_EQ(lost, 1);
  EXPECT_TRUE(comm.Lost());
  EXPECT_FALSE(comm.Active());
  EXPECT_EQ(comm.ReadWaitingText(), "");

  line.GiveBack();
  run("the return");
  EXPECT_EQ(back, 1);
  ASSERT_TRUE(comm.Active());
  Sender sender(line.ports().partner);
  ASSERT_TRUE(sender.ok());
  awaited = "before;after;";
  sender.Send("after;");
  run("data after");
  EXPECT_EQ(received, awaited);
  EXPECT_EQ(lost, 1);
}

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
  EXPECT_EQ(comm.ReadWaitingText(), "");
  EXPECT_TRUE(comm.ClosePort());
}

TEST(Win32SerialOpenTest, SpeedOfZeroOrLessFails) {
  const PortPair ports = MappedPorts(0);
  if (ports.port == 0) GTEST_SKIP() << "no COM ports mapped";
  auto loop = MakeMessageLoop();
  TVaComm comm(*loop);
  comm.PortNum = ports.port;
  comm.DeviceName = "\\\\.\\COM%d";
  for (const std::int32_t speed : {0, -9600}) {
    comm.UserBaudrate = speed;
    EXPECT_THROW(comm.OpenPort(), SerialError) << speed;
    EXPECT_FALSE(comm.Active());
  }
}

}  // namespace
}  // namespace scrivlet
