// What a failed open tells the user to do, each from a real cause: a device
// the user may not open, one another process holds, one that is missing.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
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

namespace scrivlet {
namespace {

using test_support::DeviceHolder;
using test_support::PseudoTerminal;
using test_support::RunAsNobody;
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
  const char* device_group;  // owner group of the device, mode 0600
  const char* user_group;    // the group nobody runs with
  bool supplementary;        // the device's group among its groups too
  std::string advice;
};

class PermissionDiagnosisTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionDiagnosisTest, SaysWhichGroupAndWhatToDo) {
  const PermissionCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the device away and drop to nobody";
  PseudoTerminal pty;
  const gid_t device_group = GroupId(c.device_group);
  ASSERT_EQ(::chown(pty.slave_path().c_str(), 0, device_group), 0);
  ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0600), 0);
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
            "NotInTheGroup", "tty", "nogroup", false,
            "the device belongs to group tty, and user nobody is not in it: add the user to it "
            "(sudo adduser nobody tty) and log in again"},
        // nogroup is nobody's own group by the user database.
        PermissionCase{"InTheGroupButNotInThisLogin", "nogroup", "tty", false,
                       "user nobody is in the device's group nogroup, but this login is not yet: "
                       "log in again"},
        PermissionCase{"InTheGroupWhichHasNoAccess", "tty", "nogroup", true,
                       "the device belongs to group tty, which has no read and write access to it "
                       "(mode 0600)"}),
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

}  // namespace
}  // namespace scrivlet
