// The port on a pseudo-terminal made here, whose master the test drives: the
// line settings it leaves, what it lets through, and how it holds the device.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd_posix.h"
#include "line_probe_linux.h"
#include "loop/poll_loop_linux.h"
#include "serial/va_comm.h"
#include "serial_test_support.h"

namespace scrivlet {
namespace {

using namespace std::chrono_literals;
using test_support::FirstDifference;
using test_support::LoopTimer;
using test_support::PseudoTerminal;
using test_support::Watchdog;

class PtyPortTest : public ::testing::Test {
 protected:
  PtyPortTest() { comm.DeviceTemplate = pty.slave_path(); }
  // A second descriptor on the slave, opened before the port takes it, that
  // reads nothing: through it the test sees what waits in the receive queue.
  void OpenObserver() {
    observer.Reset(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(observer) << pty.slave_path();
  }

  // Until at least `count` bytes wait in the slave's receive queue.
  bool WaitUntilWaiting(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int waiting = 0;
    while (::ioctl(observer.get(), FIONREAD, &waiting) == 0 && waiting < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return waiting >= count;
  }

  std::unique_ptr<DescriptorLoop> loop = MakePollLoop();
  PseudoTerminal pty;
  TVaComm comm{*loop};
  UniqueFd observer;
};

// The slave starts cooked: carriage returns turned into line feeds, XON/XOFF
// taken out, control characters raising signals, input held until a line
// end, 0xFF doubled under parity marking, everything echoed back.
TEST_F(PtyPortTest, EveryByteValueArrivesUnchangedAndNothingEchoes) {
  const std::string sent = test_support::AllByteValues(4);
  std::string received;
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    received += chunk;
    if (received.size() >= sent.size()) loop->Quit();
  };
  comm.OpenPort();
  pty.Send(sent);
  Watchdog watchdog(*loop);
  EXPECT_TRUE(loop->Run().ok());

  EXPECT_EQ(FirstDifference(sent, received), "none");
  pollfd echo{pty.master(), POLLIN, 0};
  EXPECT_EQ(::poll(&echo, 1, 200), 0) << "the port sent something back";
}

struct SpeedCase {
  std::int32_t baud;
  bool accepted;
};

class PtyPortSpeedTest : public PtyPortTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(PtyPortSpeedTest, LineIsRaw8N1AtExactlyTheConfiguredSpeed) {
  OpenObserver();
  comm.UserBaudrate = GetParam().baud;
  if (!GetParam().accepted) {
    try {
      comm.OpenPort();
      ADD_FAILURE() << "speed " << GetParam().baud << " was accepted";
    } catch (const SerialError& e) {
      EXPECT_EQ(std::string(e.what()), pty.slave_path() + ": speed " +
                                           std::to_string(GetParam().baud) + ": Invalid argument");
    }
    EXPECT_FALSE(comm.Active());
    return;
  }
  comm.OpenPort();
  const test_support::LineState line = test_support::ReadLineState(observer.get());
  const auto baud = static_cast<std::uint32_t>(GetParam().baud);
  EXPECT_EQ(line.output_speed, baud);
  EXPECT_EQ(line.input_speed, baud);
  EXPECT_TRUE(line.eight_data_bits);
  EXPECT_FALSE(line.parity);
  EXPECT_FALSE(line.two_stop_bits);
  EXPECT_FALSE(line.hardware_flow_control);
  EXPECT_FALSE(line.software_flow_control);
  EXPECT_TRUE(line.receiver_on_ignoring_modem_lines);
  // A read returns at once with what there is.
  EXPECT_EQ(line.read_minimum, 0);
  EXPECT_EQ(line.read_timeout, 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PtyPortSpeedTest,
                         ::testing::Values(SpeedCase{12345, true}, SpeedCase{19200, true},
                                           SpeedCase{250000, true}, SpeedCase{4000000, true},
                                           SpeedCase{0, false}, SpeedCase{-9600, false}),
                         [](const ::testing::TestParamInfo<SpeedCase>& tested) {
                           return (tested.param.baud < 0 ? "minus" : "") +
                                  std::to_string(std::abs(tested.param.baud));
                         });

TEST_F(PtyPortTest, InputWaitingBeforeTheOpenIsDiscarded) {
  pty.Send("left over from before\r\n");
  comm.OpenPort();
  pty.Send("fresh");
  std::string received;
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    received += chunk;
    if (received.size() >= 5) loop->Quit();
  };
  Watchdog watchdog(*loop);
  EXPECT_TRUE(loop->Run().ok());
  EXPECT_EQ(received, "fresh");
}

// Count is what waited when the loop looked; the read takes what waits when
// it is made, bytes that came in between included.
// The bytes of an arrival are read before the handler runs; what comes
// while it runs is the next arrival's, delivered from the loop, never
// inside the handler nor outside the loop.
TEST_F(PtyPortTest, BytesArrivingDuringTheHandlerMakeTheNextArrival) {
  OpenObserver();
  const std::string first(100, 'a');
  const std::string second(50, 'b');
  std::vector<std::string> deliveries;
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    deliveries.emplace_back(chunk);
    if (deliveries.size() == 1) {
      pty.Send(second);
      ASSERT_TRUE(WaitUntilWaiting(50));
    } else {
      loop->Quit();
    }
  };
  comm.OpenPort();
  pty.Send(first);
  ASSERT_TRUE(WaitUntilWaiting(100));
  EXPECT_TRUE(deliveries.empty());
  Watchdog watchdog(*loop);
  EXPECT_TRUE(loop->Run().ok());
  EXPECT_EQ(deliveries, (std::vector{first, second}));
}

// A handler may show a box, whose modal loop runs the main loop's sources.
// Bytes left waiting must not deliver into that handler again.
TEST_F(PtyPortTest, LoopNestedInTheHandlerDoesNotDeliverAgain) {
  OpenObserver();
  int depth = 0;
  int deepest = 0;
  int deliveries = 0;
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    ++deliveries;
    deepest = std::max(deepest, ++depth);
    if (deliveries == 1) {
      EXPECT_EQ(chunk, "x");
      // More waiting all through the nested loop.
      pty.Send("more");
      ASSERT_TRUE(WaitUntilWaiting(4));
      LoopTimer close_box(*loop, 300ms, [&] { loop->Quit(); });
      EXPECT_TRUE(loop->Run().ok());
    } else {
      // What came during the nested loop comes after it, once.
      EXPECT_EQ(chunk, "more");
      loop->Quit();
    }
    --depth;
  };
  comm.OpenPort();
  pty.Send("x");
  Watchdog watchdog(*loop);
  EXPECT_TRUE(loop->Run().ok());
  if (deliveries < 2) {
    EXPECT_TRUE(loop->Run().ok());
  }
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(deliveries, 2);
}

constexpr int kCannotDropPrivileges = 254;

// errno of an open of `path` by an unprivileged process, 0 on success. Root
// passes TIOCEXCL, so a root test drops to nobody in the child first.
int OpenAsOtherUser(const std::string& path) {
  const char* const name = path.c_str();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(kCannotDropPrivileges);
    }
    const int fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::_exit(fd < 0 ? errno : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(PtyPortTest, HoldsTheDeviceAloneUntilClosed) {
  ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0666), 0);
  comm.OpenPort();

  // A second port of ours, or of another copy of this program.
  TVaComm second(*loop);
  second.DeviceTemplate = pty.slave_path();
  const int descriptors = test_support::OpenDescriptorCount();
  try {
    second.OpenPort();
    ADD_FAILURE() << "a second port opened the device";
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()), pty.slave_path() + ": Device or resource busy");
  }
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(test_support::OpenDescriptorCount(), descriptors);

  // Another program that locks devices the same way; a privileged one gets
  // past TIOCEXCL and is stopped by the lock alone.
  {
    const UniqueFd other(
        ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (other) {
      EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }
  }

  // Another program that does not lock; the refused second port above must
  // not have lifted the exclusive mode on its way out.
  const int refused = OpenAsOtherUser(pty.slave_path());
  if (refused == kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user to open as";
  EXPECT_EQ(refused, EBUSY);

  EXPECT_TRUE(comm.ClosePort());
  EXPECT_EQ(OpenAsOtherUser(pty.slave_path()), 0);
  EXPECT_NO_THROW(second.OpenPort());
}

// Another program holds the port with TIOCEXCL alone, no lock. An ordinary
// user's open is refused by the kernel; root's open gets through and must be
// turned away by the port itself before it changes anything of the holder's.
TEST_F(PtyPortTest, AnotherProgramsExclusiveHoldIsRefusedAndLeftAsItWas) {
  const UniqueFd holder_fd(
      ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(holder_fd) << pty.slave_path();
  const int holder = holder_fd.get();
  termios line{};
  ASSERT_EQ(::tcgetattr(holder, &line), 0);
  ::cfsetspeed(&line, B2400);  // no speed this program would pick
  ASSERT_EQ(::tcsetattr(holder, TCSANOW, &line), 0);
  ASSERT_EQ(::tcgetattr(holder, &line), 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
  pty.Send("queued\n");
  int waiting = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (::ioctl(holder, FIONREAD, &waiting) == 0 && waiting < 7 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(waiting, 7);

  comm.UserBaudrate = 115200;
  try {
    comm.OpenPort();
    ADD_FAILURE() << "the port opened a device another program holds"
                  << (::geteuid() == 0 ? " (as root)" : "");
  } catch (const SerialError& e) {
    EXPECT_EQ(std::string(e.what()), pty.slave_path() + ": Device or resource busy");
  }
  EXPECT_FALSE(comm.Active());

  int held = 0;
  EXPECT_EQ(::ioctl(holder, TIOCGEXCL, &held), 0);
  EXPECT_EQ(held, 1) << "the holder's exclusive mode was lifted";
  termios after{};
  ASSERT_EQ(::tcgetattr(holder, &after), 0);
  EXPECT_EQ(::cfgetispeed(&after), ::cfgetispeed(&line));
  EXPECT_EQ(after.c_iflag, line.c_iflag);
  EXPECT_EQ(after.c_oflag, line.c_oflag);
  EXPECT_EQ(after.c_cflag, line.c_cflag);
  EXPECT_EQ(after.c_lflag, line.c_lflag);
  EXPECT_EQ(::ioctl(holder, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 7) << "the holder's receive queue was touched";
  // Nor did the refused open take the lock that other programs look for.
  const UniqueFd other(
      ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (other) {
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  }
}

}  // namespace
}  // namespace scrivlet
