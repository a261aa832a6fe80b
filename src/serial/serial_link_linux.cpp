// The Linux device: a tty opened non-blocking and held exclusively, watched by
// the main loop. Each time it is readable, one read(2) (more while they come
// back full) takes the whole receive queue, and the bytes are handed to the
// component. A device that hangs up is released at once and the component
// told.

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

#include "base/system_error_posix.h"
#include "base/unique_fd_posix.h"
#include "loop/descriptor_loop_posix.h"
#include "serial/open_diagnosis_linux.h"
#include "serial/serial_link.h"
#include "serial/serial_text.h"
#include "serial/termios2_line_linux.h"

namespace scrivlet {
namespace {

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

  Status Open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return SystemError(errno);
    fd_ = std::move(fd);
    return {};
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

// A failed step as the user is told of it: the device and the system's
// reason, and what the user can do about it where that can be told.
Error DeviceFailure(const std::string& path, int err) {
  return Error{DeviceErrorText(path, SystemErrorText(err) + DiagnoseOpenFailure(path, err)), err};
}

// The speed is what the user can change: the text says so.
Error SpeedFailure(const SerialLinkRequest& request, const Error& why) {
  return Error{
      DeviceErrorText(request.path, "speed " + std::to_string(request.baud) + ": " + why.text),
      why.code};
}

// The exclusive mode of a tty refused the open: who holds it, or that it
// was left behind by a program that is gone.
Error ExclusiveFailure(const std::string& path, int own_fd) {
  return Error{DeviceErrorText(path, SystemErrorText(EBUSY) + DiagnoseExclusiveMode(path, own_fd)),
               EBUSY};
}

// Every step that touches the device; `device` holds what was taken, so that
// its release undoes what was done. `notice` receives what the user should
// hear of an open that goes on.
Status Configure(Device& device, const SerialLinkRequest& request, std::string& notice) {
  const int fd = device.fd();
  // Root opens a tty past another program's TIOCEXCL: that hold is checked
  // before anything about the port changes, and refused like any other;
  // unless no program holds the device any more (one that was killed left
  // the mode on a pseudo-terminal), when the port is taken all the same.
  int held = 0;
  if (::ioctl(fd, TIOCGEXCL, &held) != 0) return DeviceFailure(request.path, errno);
  if (held != 0 && !ExclusiveModeLeftBehind(request.path, fd, notice)) {
    return ExclusiveFailure(request.path, fd);
  }
  // The lock comes first: a program holding it may have set TIOCEXCL, and our
  // release of a port we never held must not clear that.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return DeviceFailure(request.path, errno == EWOULDBLOCK ? EBUSY : errno);
  }
  device.set_locked();
  if (::ioctl(fd, TIOCEXCL) != 0) return DeviceFailure(request.path, errno);
  device.set_exclusive();
  if (Status line = SetRawLine(fd, static_cast<std::uint32_t>(request.baud)); !line) {
    return SpeedFailure(request, line.error());
  }

  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && !IsMissingFeature(errno)) {
    return DeviceFailure(request.path, errno);
  }

  // A wish, not a condition: most drivers have no such mode.
  struct serial_struct serial {};
  if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &serial);
  }
  if (Status discarded = DiscardInput(fd); !discarded) {
    return DeviceFailure(request.path, discarded.error().code);
  }
  return {};
}

// Every step of an open, in order; the error's text is what the user is told.
Result<std::unique_ptr<Device>> OpenDevice(const SerialLinkRequest& request, std::string& notice) {
  if (request.path.empty()) {
    return Error{DeviceErrorText(request.port_name, SystemErrorText(ENODEV)), ENODEV};
  }
  if (request.baud <= 0) return SpeedFailure(request, SystemError(EINVAL));
  auto device = std::make_unique<Device>();
  if (Status opened = device->Open(request.path); !opened) {
    // A tty refuses an open with EBUSY for its exclusive mode alone.
    if (opened.error().code == EBUSY) return ExclusiveFailure(request.path, -1);
    return DeviceFailure(request.path, opened.error().code);
  }
  if (Status configured = Configure(*device, request, notice); !configured) {
    return configured.error();
  }
  return device;
}

class LinuxSerialLink final : public SerialLink {
 public:
  LinuxSerialLink(DescriptorLoop& loop, TVaComm& owner, std::unique_ptr<Device> device,
                  std::string notice)
      : loop_(loop), owner_(owner), device_(std::move(device)), notice_(std::move(notice)) {}

  ~LinuxSerialLink() override {
    // The watch goes before the descriptor it polls.
    watch_.reset();
  }

  void StartDelivery() {
    watch_ = loop_.WatchReadable(device_->fd(), [this] { OnReady(); });
  }

  // Whatever the device holds when the port closes is delivered first, as
  // if the loop had got round to it: closing must not drop received bytes.
  Status StopDelivery() override {
    if (gone_ || stopping_) return {};
    stopping_ = true;
    pollfd state{device_->fd(), POLLIN, 0};
    if (::poll(&state, 1, 0) <= 0 || (state.revents & POLLIN) == 0) return {};
    try {
      OnReady();
    } catch (const std::exception& failure) {
      // The close goes on; the caller says what was lost.
      return Error{failure.what()};
    }
    return {};
  }

  std::string OpenNotice() const override { return notice_; }

  void SetDeliveryEnabled(bool enabled) override {
    if (!gone_) watch_->SetEnabled(enabled);
  }

  // One read takes the whole receive queue, so no count is asked for first:
  // FIONREAD contends with the tty's receiving side, and a second one per
  // arrival cost about a tenth of the throughput through a pty.
  std::string_view ReadAll() {
    received_.clear();
    while (!gone_) {
      const ssize_t n = ::read(device_->fd(), scratch_.data(), scratch_.size());
      if (n > 0) {
        received_.append(scratch_.data(), static_cast<std::size_t>(n));
        // A short read emptied the queue; a full one may have left more.
        if (static_cast<std::size_t>(n) < scratch_.size()) break;
        continue;
      }
      // With VMIN and VTIME at 0 an empty queue reads as 0, not EAGAIN; so
      // does a hung-up device, which the readiness check below finds out.
      if (n == 0) break;
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN) break;
      if (MeansDeviceGone(err)) {
        Release(SystemErrorText(err));
        break;
      }
      StopForGood();
      // Bytes read before the failure still reach the component.
      if (!received_.empty()) Deliver(owner_, received_);
      throw SerialError(ReadErrorText(err, SystemErrorText(err)));
    }
    return received_;
  }

  void OnReady() {
    if (gone_) return;
    const std::string_view bytes = ReadAll();
    if (!bytes.empty()) {
      // Last statement: the handler may destroy this link. Bytes read just
      // before the device went are delivered too; the loss is reported
      // after, from the loop.
      Deliver(owner_, bytes);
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

  DescriptorLoop& loop_;
  TVaComm& owner_;
  std::unique_ptr<Device> device_;
  std::unique_ptr<DescriptorLoop::Watch> watch_;
  std::string notice_;
  // Larger than a tty's receive queue (4 KiB), allocated once per open.
  std::array<char, 16384> scratch_{};
  std::string received_;  // one arrival's bytes; its storage is kept for the next
  bool gone_ = false;
  bool stopping_ = false;
  // Expires with the link, so that a loss reported late finds it gone.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::unique_ptr<SerialLink> OpenSerialLink(DescriptorLoop& loop, TVaComm& owner,
                                           const SerialLinkRequest& request) {
  std::string notice;
  auto device = OpenDevice(request, notice);
  if (!device) {
    throw SerialError(device.error().text,
                      device.error().code == EBUSY ? SerialFault::kBusy : SerialFault::kOther);
  }
  auto link = std::make_unique<LinuxSerialLink>(loop, owner, std::move(*device), std::move(notice));
  link->StartDelivery();
  return link;
}

}  // namespace scrivlet
