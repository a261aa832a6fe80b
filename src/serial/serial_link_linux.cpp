// The Linux device: a tty opened non-blocking and held exclusively, watched by
// the main loop. Arrivals are counted with FIONREAD and read with read(2). A
// device that hangs up is released at once and the component told.

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"
#include "serial/open_diagnosis_linux.h"
#include "serial/serial_line_linux.h"
#include "serial/serial_link.h"
#include "serial/serial_text.h"

namespace scrivlet {
namespace {

std::string SystemMessage(int err) { return std::strerror(err); }

// How a tty reports that its far end has gone: a hung-up descriptor (USB
// adapter unplugged, pseudo-terminal master closed) fails with EIO.
bool MeansDeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

// The open descriptor and what it holds, given back in reverse on release.
class Device {
 public:
  Device() = default;
  // The holds go while the descriptor is still open; it closes after them.
  ~Device() {
    if (!fd_) return;
    if (exclusive_) ::ioctl(fd_.get(), TIOCNXCL);  // the kernel keeps the flag past close on a pty
    if (locked_) ::flock(fd_.get(), LOCK_UN);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int Open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return errno;
    fd_ = std::move(fd);
    return 0;
  }

  int fd() const { return fd_.get(); }
  void set_locked() { locked_ = true; }
  void set_exclusive() { exclusive_ = true; }

 private:
  UniqueFd fd_;
  bool locked_ = false;
  bool exclusive_ = false;
};

// Lines that a device without modem lines lacks are no failure.
bool IsMissingFeature(int err) { return err == ENOTTY || err == EINVAL; }

// Where an open stopped: the system's error, 0 when nothing failed, and what
// of the request it concerns.
struct Failure {
  // kExclusive: the device itself, held in exclusive mode (TIOCEXCL).
  enum class Of { kDevice, kName, kSpeed, kExclusive };
  int err = 0;
  Of of = Of::kDevice;
};

// A failed open as the user is told of it: the device and the system's
// reason, and for the device itself what the user can do about it.
SerialError OpenFailure(const SerialLinkRequest& request, const Failure& failure, int own_fd) {
  const std::string reason = SystemMessage(failure.err);
  switch (failure.of) {
    case Failure::Of::kExclusive:
      return SerialError(
          DeviceErrorText(request.path, reason + DiagnoseExclusiveMode(request.path, own_fd)),
          SerialFault::kBusy);
    case Failure::Of::kName:
      return SerialError(DeviceErrorText(request.port_name, reason));
    case Failure::Of::kSpeed:
      return SerialError(
          DeviceErrorText(request.path, "speed " + std::to_string(request.baud) + ": " + reason));
    case Failure::Of::kDevice:
      break;
  }
  return SerialError(
      DeviceErrorText(request.path, reason + DiagnoseOpenFailure(request.path, failure.err)),
      failure.err == EBUSY ? SerialFault::kBusy : SerialFault::kOther);
}

// The step that failed, the device still held by `device` so that its
// release undoes what was done. `notice` receives what the user should hear
// of an open that goes on.
Failure Configure(Device& device, const std::string& path, std::uint32_t baud,
                  std::string& notice) {
  const int fd = device.fd();
  // Root opens a tty past another program's TIOCEXCL: that hold is checked
  // before anything about the port changes, and refused like any other;
  // unless no program holds the device any more (one that was killed left
  // the mode on a pseudo-terminal), when the port is taken all the same.
  int held = 0;
  if (::ioctl(fd, TIOCGEXCL, &held) != 0) return {errno};
  if (held != 0 && !ExclusiveModeLeftBehind(path, fd, notice)) {
    return {EBUSY, Failure::Of::kExclusive};
  }
  // The lock comes first: a program holding it may have set TIOCEXCL, and our
  // release of a port we never held must not clear that.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return {errno == EWOULDBLOCK ? EBUSY : errno};
  device.set_locked();
  if (::ioctl(fd, TIOCEXCL) != 0) return {errno};
  device.set_exclusive();
  if (const int err = SetRawLine(fd, baud); err != 0) return {err, Failure::Of::kSpeed};

  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !IsMissingFeature(errno)) return {errno};

  // A wish, not a condition: most drivers have no such mode.
  struct serial_struct serial {};
  if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &serial);
  }
  return {DiscardInput(fd)};
}

// Every step of an open, in order; `device` holds what was taken.
Failure Open(Device& device, const SerialLinkRequest& request, std::string& notice) {
  if (request.path.empty()) return {ENODEV, Failure::Of::kName};
  if (request.baud <= 0) return {EINVAL, Failure::Of::kSpeed};
  if (const int err = device.Open(request.path); err != 0) {
    // A tty refuses an open with EBUSY for its exclusive mode alone.
    return {err, err == EBUSY ? Failure::Of::kExclusive : Failure::Of::kDevice};
  }
  return Configure(device, request.path, static_cast<std::uint32_t>(request.baud), notice);
}

class LinuxSerialLink final : public SerialLink {
 public:
  LinuxSerialLink(EventLoop& loop, TVaComm& owner, std::unique_ptr<Device> device,
                  std::string notice)
      : loop_(loop), owner_(owner), device_(std::move(device)), notice_(std::move(notice)) {}

  ~LinuxSerialLink() override {
    // The watch goes before the descriptor it polls.
    watch_.reset();
  }

  void StartDelivery() {
    watch_ = AsDescriptorLoop(loop_).WatchReadable(device_->fd(), [this] { OnReady(); });
  }

  // Whatever the device holds when the port closes is delivered first, as
  // if the loop had got round to it: closing must not drop received bytes.
  void StopDelivery() override {
    if (gone_ || stopping_) return;
    stopping_ = true;
    pollfd state{device_->fd(), POLLIN, 0};
    if (::poll(&state, 1, 0) <= 0 || (state.revents & POLLIN) == 0) return;
    try {
      OnReady();
    } catch (...) {
      // A failing last read cannot stop the close.
    }
  }

  std::string OpenNotice() const override { return notice_; }

  void SetDeliveryEnabled(bool enabled) override {
    if (!gone_) watch_->SetEnabled(enabled);
  }

  // One read takes the whole receive queue, so no count is asked for first:
  // FIONREAD contends with the tty's receiving side, and a second one per
  // arrival cost about a tenth of the throughput through a pty. Bytes that
  // came after the delivery's count come along.
  std::string ReadWaiting() override {
    std::string text;
    while (!gone_) {
      const ssize_t n = ::read(device_->fd(), scratch_.data(), scratch_.size());
      if (n > 0) {
        text.append(scratch_.data(), static_cast<std::size_t>(n));
        // A short read emptied the queue; a full one may have left more.
        if (static_cast<std::size_t>(n) < scratch_.size()) break;
        continue;
      }
      // With VMIN and VTIME at 0 an empty queue reads as 0, not EAGAIN; so
      // does a hung-up device, which the next readiness check finds out.
      if (n == 0) break;
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN) break;
      if (MeansDeviceGone(err)) {
        Release(SystemMessage(err));
        break;
      }
      StopForGood();
      throw SerialError(ReadErrorText(err, SystemMessage(err)));
    }
    return text;
  }

 private:
  // The byte count in the receive queue; 0 once the device has gone.
  int CountWaiting() {
    int waiting = 0;
    if (::ioctl(device_->fd(), FIONREAD, &waiting) == 0) return waiting;
    const int err = errno;
    if (MeansDeviceGone(err)) {
      Release(SystemMessage(err));
      return 0;
    }
    StopForGood();
    throw SerialError(StatisticsErrorText(err, SystemMessage(err)));
  }

  void OnReady() {
    if (gone_) return;
    const int waiting = CountWaiting();
    if (waiting > 0) {
      // Last statement: the handler may destroy this link.
      Deliver(owner_, waiting);
      return;
    }
    // Ready with nothing to read is the far end hanging up (some drivers
    // report it before the descriptor itself fails). Not waiting for it
    // would poll the same condition for ever.
    if (gone_) return;
    pollfd state{device_->fd(), POLLIN, 0};
    if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      Release("the device hung up");
    }
  }

  // A failure that is not the device going: no report of the same failure
  // over and over, no spinning on the descriptor. The port stays open until
  // closed.
  void StopForGood() {
    gone_ = true;
    if (watch_) watch_->SetEnabled(false);
  }

  // The device has gone: its descriptor goes at once, so that the kernel can
  // give the device its old name when it comes back, and the component hears
  // of it from the loop, outside whatever delivery found out.
  void Release(const std::string& reason) {
    StopForGood();
    watch_.reset();
    device_.reset();
    loop_.Post([this, alive = std::weak_ptr<void>(alive_), reason] {
      if (!alive.expired()) Lose(owner_, reason);
    });
  }

  EventLoop& loop_;
  TVaComm& owner_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<DescriptorLoop::Watch> watch_;
  std::string notice_;
  // Larger than a tty's receive queue (4 KiB), allocated once per open.
  std::array<char, 16384> scratch_{};
  bool gone_ = false;
  bool stopping_ = false;
  // Expires with the link, so that a loss reported late finds it gone.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<SerialLink> OpenSerialLink(EventLoop& loop, TVaComm& owner,
                                           const SerialLinkRequest& request) {
  auto device = std::make_unique<Device>();
  std::string notice;
  const Failure failure = Open(*device, request, notice);
  if (failure.err != 0) throw OpenFailure(request, failure, device->fd());
  auto link = std::make_unique<LinuxSerialLink>(loop, owner, std::move(device), std::move(notice));
  link->StartDelivery();
  return link;
}

}  // namespace scrivlet
