// What a failed open tells the user to do, each from a real cause: a device
// the user may not open, one another process holds, one that is missing, one
// whose exclusive mode a killed copy left behind.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "loop/poll_loop_linux.h"
#include "serial/open_diagnosis_linux.h"
#include "serial/va_comm.h"
#include "serial_test_support.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace scrivlet {
namespace {

using test_support::DeviceHolder;
using test_support::HeldInChild;
using test_support::PseudoTerminal;
using test_support::RunAsNobody;
using test_support::SocatPair;
using test_support::TempDir;

// The text of a failed open of `path`, empty when it opened.
std::string OpenFailureText(const std::string& path) {
  const auto loop = MakePollLoop();
  TVaComm comm(*loop);
  comm.DeviceTemplate = path;
  try {
    comm.OpenPort();
  } catch (const SerialError& failure) {
    return failure.what();
  }
  return std::string();
}

gid_t GroupId(const char* name) {
  const group* found = ::getgrnam(name);
  return found != nullptr ? found->gr_gid : 0;
}

struct PermissionCase {
  const char* name;
  const char* device_group;  // owner group of the device, owned by root
  mode_t mode;
  const char* user_group;  // the group nobody runs with
  bool supplementary;      // the device's group among its groups too
  std::string advice;
};

class PermissionDiagnosisTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionDiagnosisTest, SaysWhichGroupAndWhatToDo) {
  const PermissionCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the device away and drop to nobody";
  PseudoTerminal pty;
  const gid_t device_group = GroupId(c.device_group);
  ASSERT_EQ(::chown(pty.slave_path().c_str(), 0, device_group), 0);
  ASSERT_EQ(::chmod(pty.slave_path().c_str(), c.mode), 0);
  std::vector<gid_t> groups;
  if (c.supplementary) groups.push_back(device_group);
  const auto text =
      RunAsNobody([&] { return OpenFailureText(pty.slave_path()); }, GroupId(c.user_group), groups);
  if (!text) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(*text, pty.slave_path() + ": Permission denied; " + c.advice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionDiagnosisTest,
    ::testing::Values(
        PermissionCase{
            "NotInTheGroup", "tty", 0660, "nogroup", false,
            "the device belongs to group tty, and user nobody is not in it: add the user to it "
            "(sudo adduser nobody tty) and log in again"},
        // nogroup is nobody's own group by the user database.
        PermissionCase{"InTheGroupButNotInThisLogin", "nogroup", 0660, "tty", false,
                       "user nobody is in the device's group nogroup, but this login is not yet: "
                       "log in again"},
        // Joining a group without access would not help: no advice to do so.
        PermissionCase{"InTheGroupWhichHasNoAccess", "tty", 0600, "nogroup", true,
                       "the device belongs to user root and group tty (mode 0600), which gives "
                       "its group no access: its permissions need an administrator (a udev rule "
                       "giving it to the group dialout with mode 0660, for one)"},
        PermissionCase{"NotInAGroupWithoutAccess", "tty", 0600, "nogroup", false,
                       "the device belongs to user root and group tty (mode 0600), which gives "
                       "its group no access: its permissions need an administrator (a udev rule "
                       "giving it to the group dialout with mode 0660, for one)"},
        // Never "join the group root", whatever its mode says.
        PermissionCase{"TheGroupRoot", "root", 0660, "nogroup", false,
                       "the device belongs to user root and group root (mode 0660), which gives "
                       "only the group root access: its permissions need an administrator (a "
                       "udev rule giving it to the group dialout with mode 0660, for one)"}),
    [](const ::testing::TestParamInfo<PermissionCase>& tested) {
      return std::string(tested.param.name);
    });

TEST(BusyDiagnosisTest, NamesTheProcessThatHasTheDevice) {
  PseudoTerminal pty;
  DeviceHolder holder(pty.slave_path());
  EXPECT_EQ(OpenFailureText(pty.slave_path()),
            pty.slave_path() + ": Device or resource busy; open in process " +
                std::to_string(holder.pid()) + " (scrivlet_serial)");
}

TEST(BusyDiagnosisTest, AnotherUsersProcessIsNotNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hold the device as another user";
  PseudoTerminal pty;
  ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0666), 0);
  DeviceHolder holder(pty.slave_path());
  const auto text = RunAsNobody([&] { return OpenFailureText(pty.slave_path()); });
  if (!text) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(*text, pty.slave_path() + ": Device or resource busy; another user's program holds it");
}

// A device directory of the test's own: which USB serial devices exist and
// their stable names.
TEST(MissingDiagnosisTest, ListsTheUsbSerialDevicesThatExistAndTheirStableNames) {
  TempDir dev;
  const std::string d = dev.path();
  const std::string root = d.substr(0, d.size() - 1);
  const std::string missing = root + "/ttyUSB0";
  EXPECT_EQ(OpenFailureText(missing), missing + ": No such file or directory");  // not under /dev
  EXPECT_EQ(DiagnoseOpenFailure(missing, ENOENT, root), "; no USB serial device is present");

  for (const char* name : {"ttyUSB3", "ttyACM0", "ttyS0", "ttyUSB"}) std::ofstream(d + name) << "";
  EXPECT_EQ(DiagnoseOpenFailure(missing, ENOENT, root),
            "; USB serial devices present: " + d + "ttyACM0, " + d + "ttyUSB3");
  std::filesystem::create_directories(d + "serial/by-id");
  std::filesystem::create_symlink("../../ttyUSB3",
                                  d + "serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0");
  EXPECT_EQ(DiagnoseOpenFailure(root + "/ttyACM7", ENOENT, root),
            "; USB serial devices present: " + d + "ttyACM0, " + d + "ttyUSB3" +
                "; their stable names, for COMDevice: " + d +
                "serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0");
  // Only the numbered USB and ACM names get the list.
  EXPECT_EQ(DiagnoseOpenFailure(root + "/ttyS9", ENOENT, root), "");
  EXPECT_EQ(DiagnoseOpenFailure(root + "/ttyUSB", ENOENT, root), "");
}

// The real /dev: whatever this machine has, the missing device gets advice.
TEST(MissingDiagnosisTest, MissingUsbDeviceUnderDevGetsAdvice) {
  const std::string text = OpenFailureText("/dev/ttyUSB97");
  EXPECT_TRUE(text.starts_with("/dev/ttyUSB97: No such file or directory; ")) << text;
  EXPECT_TRUE(text.find("no USB serial device is present") != std::string::npos ||
              text.find("USB serial devices present: /dev/tty") != std::string::npos)
      << text;
}

// The port of a copy that was killed (SIGKILL: nothing released) on a socat
// line: the pseudo-terminal keeps the exclusive mode it set for as long as
// socat keeps the line, though no program has it open any more.
class LeftBehindExclusiveModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = socat_.device_path();
    HeldInChild killed([&path] {
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y'
                                                                                          : 'n';
    });
    ASSERT_EQ(killed.status(), 'y');
    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
    killed.Release();
    // Others may open it, but for the mode.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  }

  std::string OtherEnd() const {
    return "the program at its other end, process " + std::to_string(socat_.pid()) + " (socat)";
  }

  SocatPair socat_;
};

// Root may open it: the user is told why that goes on, the port works, and
// the mode goes with the port when it closes.
TEST_F(LeftBehindExclusiveModeTest, RootSaysSoAndTakesThePort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open past the exclusive mode";
  const auto loop = MakePollLoop();
  TVaComm comm(*loop);
  comm.DeviceTemplate = socat_.device_path();
  std::vector<std::string> notices;
  comm.OnPortNotice = [&](TVaComm&, const std::string& notice) { notices.push_back(notice); };
  ASSERT_NO_THROW(comm.OpenPort());
  EXPECT_EQ(notices, std::vector<std::string>{
                         socat_.device_path() +
                         ": a program that ended without releasing it (killed, say) left it in "
                         "exclusive mode; no program has it open but " +
                         OtherEnd() + ", so it is opened all the same"});

  std::string received;
  comm.OnRxChar = [&](TVaComm&, std::string_view chunk) {
    received += chunk;
    if (received == "still here") loop->Quit();
  };
  socat_.Send("still here");
  {
    test_support::Watchdog watchdog(*loop);
    EXPECT_TRUE(loop->Run().ok());
  }
  EXPECT_EQ(received, "still here");

  EXPECT_TRUE(comm.ClosePort());
  const auto reopened = RunAsNobody([&] { return OpenFailureText(socat_.device_path()); });
  if (!reopened) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(*reopened, "") << "the exclusive mode outlived the port";
}

// Anyone else is refused by the kernel, and told what holds the line up
// rather than blamed on the program at the other end. The user nobody cannot
// see root's socat, nor tell that no other user's program has the device.
TEST_F(LeftBehindExclusiveModeTest, UserIsToldTheModeIsLeftBehind) {
  const bool as_nobody = ::geteuid() == 0;
  const auto text = as_nobody ? RunAsNobody([&] { return OpenFailureText(socat_.device_path()); })
                              : OpenFailureText(socat_.device_path());
  if (!text) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(*text, socat_.device_path() +
                       ": Device or resource busy; no program this user can see has it open but " +
                       (as_nobody ? std::string("the program at its other end") : OtherEnd()) +
                       ": another user's program holds it, or a program that ended without "
                       "releasing it (killed, say) left it in exclusive mode; that lasts until the "
                       "other end closes the line, and only root may open it meanwhile");
}

// A live program that holds the line in exclusive mode is named, and the
// program at the other end, which has the device open too, is not.
TEST(ExclusiveModeTest, LiveHolderIsNamedAndTheOtherEndIsNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to open past the exclusive mode";
  SocatPair socat;
  const std::string path = socat.device_path();
  HeldInChild holder([&path] {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
  });
  ASSERT_EQ(holder.status(), 'y');
  EXPECT_EQ(OpenFailureText(path), path + ": Device or resource busy; open in process " +
                                       std::to_string(holder.pid()) + " (scrivlet_serial)");
}

}  // namespace
}  // namespace scrivlet
