// The contract's line on Windows: a socat pair of pseudo-terminals whose ends
// Wine maps as COM ports, the test writing to one end through its COM port.
// It is the test runner's switched line (cmake/wine-run.sh): while a flag
// file exists in the prefix its socat is ended and both COM links removed,
// and both are back once the flag is gone.

#include <windows.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/unique_handle_win32.h"
#include "loop/message_loop_win32.h"
#include "port_pair.h"
#include "support/wait_for.h"

namespace scrivlet::test_support {
namespace {

using namespace std::chrono_literals;

std::string DeviceName(int port) { return "\\\\.\\COM" + std::to_string(port); }

UniqueHandle OpenPort(int port) {
  return UniqueHandle(::CreateFileA(DeviceName(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
}

class ComPortPair final : public PortPair {
 public:
  // `port` is the program's side, `partner` the far end.
  ComPortPair(int port, int partner, std::string flag)
      : port_(port), partner_(partner), flag_(std::move(flag)) {
    OpenFarEnd();
  }
  ~ComPortPair() override {
    sender_.Reset();
    // Back for the next case, which waits for it.
    ::DeleteFileA(flag_.c_str());
  }

  void Aim(TVaComm& comm) const override {
    comm.PortNum = port_;
    comm.DeviceName = "\\\\.\\COM%d";
    comm.UserBaudrate = 115200;
  }

  void Send(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      if (!::WriteFile(sender_.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &n, nullptr)) {
        throw std::runtime_error("writing to COM" + std::to_string(partner_) + " failed");
      }
      done += n;
    }
  }

  void TakeAway() override {
    sender_.Reset();
    UniqueHandle flag(
        ::CreateFileA(flag_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!flag) throw std::runtime_error("cannot make " + flag_);
    if (!WaitFor([this] { return !OpenPort(partner_); })) {
      throw std::runtime_error("COM" + std::to_string(partner_) + " did not go away");
    }
  }

  void GiveBack() override {
    ::DeleteFileA(flag_.c_str());
    OpenFarEnd();
  }

  // Wine shows the test no way to tell which devices a process has open.
  std::optional<bool> HeldHere() const override { return std::nullopt; }
  // The port tries a lost device once a second.
  std::chrono::milliseconds ReturnNoticeTime() const override { return 2500ms; }

 private:
  // The line may still be coming back from the case before.
  void OpenFarEnd() {
    const bool opened = WaitFor([this] {
      sender_ = OpenPort(partner_);
      return static_cast<bool>(sender_);
    });
    if (!opened) throw std::runtime_error("COM" + std::to_string(partner_) + " did not open");
  }

  int port_;
  int partner_;
  std::string flag_;
  UniqueHandle sender_;
};

// The switched pair the test runner mapped ("7:8") and the flag that
// switches it, or nothing when this run has none.
std::unique_ptr<PortPair> SwitchedLine() {
  const char* pairs = std::getenv("SCRIVLET_TEST_SWITCHED_PORTS");
  const char* prefix = std::getenv("WINEPREFIX");
  if (pairs == nullptr || prefix == nullptr) return nullptr;
  std::istringstream in(pairs);
  std::string pair;
  if (!(in >> pair)) return nullptr;
  const auto colon = pair.find(':');
  if (colon == std::string::npos) return nullptr;
  const int port = std::stoi(pair.substr(0, colon));
  const int partner = std::stoi(pair.substr(colon + 1));
  return std::make_unique<ComPortPair>(
      port, partner, "Z:" + std::string(prefix) + "/line" + std::to_string(port) + ".down");
}

}  // namespace

std::vector<PortPairKind> PortPairKinds() { return {{"ComPort", SwitchedLine}}; }

std::unique_ptr<MainLoop> MakeMainLoop() { return MakeMessageLoop(); }

double ProcessCpuSeconds() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto seconds = [](const FILETIME& t) {
    const auto ticks = (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7;  // 100 ns ticks
  };
  return seconds(kernel) + seconds(user);
}

}  // namespace scrivlet::test_support
