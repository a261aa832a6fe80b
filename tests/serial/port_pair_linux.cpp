// The contract's lines on Linux: a socat pair of pseudo-terminals, as a user
// sets one up to feed the program, named by socat's link or by a link of
// the user's to it.

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "loop/poll_loop_linux.h"
#include "port_pair.h"
#include "support/open_files_linux.h"
#include "support/socat_pair_posix.h"
#include "support/temp_dir.h"

namespace scrivlet::test_support {
namespace {

class SocatPortPair final : public PortPair {
 public:
  explicit SocatPortPair(bool through_user_link) : path_(socat_.device_path()) {
    if (through_user_link) {
      // A link that stays while its target comes and goes, in a directory
      // of its own: only the target's directory can tell of the return.
      path_ = links_.path() + "scale";
      std::filesystem::create_symlink(socat_.device_path(), path_);
    }
  }

  void Aim(TVaComm& comm) const override { comm.DeviceTemplate = path_; }
  void Send(std::string_view bytes) override { socat_.Send(bytes); }
  void TakeAway() override {
    gone_ = std::filesystem::canonical(socat_.device_path()).string();
    socat_.Kill();
  }
  void GiveBack() override { socat_.Start(); }
  std::optional<bool> HeldHere() const override { return HasOpen(::getpid(), gone_); }
  // The port watches the device's directory and sees a return at once.
  std::chrono::milliseconds ReturnNoticeTime() const override {
    return std::chrono::milliseconds(500);
  }

 private:
  SocatPair socat_;
  TempDir links_;
  std::string path_;
  std::string gone_;  // the pseudo-terminal last taken away
};

}  // namespace

std::vector<PortPairKind> PortPairKinds() {
  return {
      {"SocatLink", [] { return std::make_unique<SocatPortPair>(false); }},
      {"UserLinkToIt", [] { return std::make_unique<SocatPortPair>(true); }},
  };
}

std::unique_ptr<MainLoop> MakeMainLoop() { return MakePollLoop(); }

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace scrivlet::test_support
