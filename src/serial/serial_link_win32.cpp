// The Windows device: a COM port opened for overlapped I/O and held without
// sharing. A worker thread waits for data and hands each arrival to the main
// thread, then waits until the main thread has handled it.
//
// The worker waits with a one-byte overlapped read rather than
// WaitCommEvent: under Wine WaitCommEvent on a pseudo-terminal fails at once
// and would spin, while a one-byte read completes as soon as a byte arrives
// on Windows and Wine alike. That byte is held and handed out first by the
// next read, so nothing is lost, doubled or reordered.

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/unique_handle_win32.h"
#include "loop/event_loop.h"
#include "serial/serial_link.h"
#include "serial/serial_text.h"

namespace scrivlet {
namespace {

UniqueHandle MakeEvent(bool manual_reset) {
  return UniqueHandle(::CreateEventA(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr));
}

// Raw 8N1 without flow control of any kind, DTR and RTS held off, no
// character replaced or removed, reception going on after line errors.
// Everything else stays as the device had it.
bool ApplyLineSettings(HANDLE port, DWORD baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(port, &dcb)) return false;
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = 1024;
  dcb.XoffLim = 1024;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  dcb.ErrorChar = 0;
  dcb.EofChar = 0;
  dcb.EvtChar = 0;
  return ::SetCommState(port, &dcb) != 0;
}

// A read returns at once with what has arrived, and waits for the first
// byte only when nothing has: the worker's one-byte read sleeps until data
// comes (about 49 days at most, then it simply reads again).
bool ApplyReadTiming(HANDLE port) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
  timeouts.WriteTotalTimeoutConstant = 1000;
  return ::SetCommTimeouts(port, &timeouts) != 0;
}

// A failed step as the user is told of it: the device and the system's
// reason, with the speed named where the speed was refused.
Error DeviceFailure(const SerialLinkRequest& request, const Error& why) {
  return Error{DeviceErrorText(request.path, why.text), why.code};
}
Error SpeedFailure(const SerialLinkRequest& request, const Error& why) {
  return Error{
      DeviceErrorText(request.path, "speed " + std::to_string(request.baud) + ": " + why.text),
      why.code};
}

// Opens and sets up the port. Every step must succeed: Wine opens a port
// whose device is missing and only fails at the set-up.
Result<UniqueHandle> OpenPort(const SerialLinkRequest& request) {
  if (request.baud <= 0) return SpeedFailure(request, Win32Error(ERROR_INVALID_PARAMETER));
  UniqueHandle port(::CreateFileA(request.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  if (!port) return DeviceFailure(request, LastWin32Error());
  if (!ApplyLineSettings(port.get(), static_cast<DWORD>(request.baud))) {
    return SpeedFailure(request, LastWin32Error());
  }
  if (!::SetupComm(port.get(), 4096, 2048) || !ApplyReadTiming(port.get()) ||
      !::SetCommMask(port.get(), EV_RXCHAR | EV_ERR) ||
      // What waited before the open belongs to nobody's capture.
      !::PurgeComm(port.get(), PURGE_RXCLEAR | PURGE_RXABORT)) {
    return DeviceFailure(request, LastWin32Error());
  }
  return port;
}

// How long the main thread waits for bytes it knows are queued.
constexpr DWORD kReadTimeoutMs = 1000;

// Consecutive failures of the worker's read before it takes the device for
// gone; a line error clears between them, a vanished device never does.
constexpr int kReadFailuresToGiveUp = 3;

// The worker's read of nothing ends only when its timeout (about 49 days)
// runs out. Empty reads that come back at once, this many in a row, are a
// device whose far end has hung up (Wine on a pseudo-terminal).
constexpr int kEmptyReadsToGiveUp = 3;
constexpr ULONGLONG kEmptyReadQuickMs = 1000;

// Shared by the link, its worker and the delivery handed to the main thread,
// which may run after the link has gone.
struct Handshake {
  std::mutex mutex;
  class Win32SerialLink* link = nullptr;  // null once delivery has stopped
  bool pending = false;                   // handed over, not started yet
  UniqueHandle done = MakeEvent(false);   // the main thread has handled it
};

class Win32SerialLink final : public SerialLink {
 public:
  Win32SerialLink(EventLoop& loop, TVaComm& owner, UniqueHandle port)
      : loop_(loop),
        owner_(owner),
        port_(std::move(port)),
        handshake_(std::make_shared<Handshake>()) {
    handshake_->link = this;
  }

  // Stopped already when the port was closed; otherwise (an open that
  // failed half-way) there is no one left to tell of a failed last read.
  ~Win32SerialLink() override { (void)StopDelivery(); }

  bool Start() {
    if (!stop_ || !read_done_ || !read_now_done_ || !handshake_->done) return false;
    worker_ = std::thread([this] { WaitForArrivals(); });
    return true;
  }

  // The worker is blocked while a handler runs, so nothing can be delivered
  // again from a loop nested in it: there is nothing to switch off.
  void SetDeliveryEnabled(bool) override {}

  Status StopDelivery() override {
    if (stopped_) return {};
    stopped_ = true;
    {
      std::lock_guard<std::mutex> lock(handshake_->mutex);
      handshake_->link = nullptr;
      handshake_->pending = false;
    }
    ::SetEvent(stop_.get());
    if (worker_.joinable()) {
      ::CancelIoEx(port_.get(), nullptr);
      worker_.join();
    }
    // What the driver already holds, and the byte the worker held, reach the
    // handler before the device goes; a failure of that cannot stop the close,
    // and the caller says what was lost.
    try {
      DeliverArrival();
    } catch (const std::exception& failure) {
      return Error{failure.what()};
    }
    return {};
  }

  // On the main thread: the handed-over arrival, unless delivery stopped
  // meanwhile. The worker goes on once this returns, however it ends.
  static void RunDelivery(const std::shared_ptr<Handshake>& handshake) {
    Win32SerialLink* link;
    {
      std::lock_guard<std::mutex> lock(handshake->mutex);
      if (!handshake->pending || handshake->link == nullptr) return;
      handshake->pending = false;
      link = handshake->link;
    }
    struct Release {
      Handshake& handshake;
      ~Release() { ::SetEvent(handshake.done.get()); }
    } release{*handshake};
    link->DeliverArrival();
  }

  // On the main thread: the worker found the device gone and has ended.
  static void RunLoss(const std::shared_ptr<Handshake>& handshake, const std::string& reason) {
    Win32SerialLink* link;
    {
      std::lock_guard<std::mutex> lock(handshake->mutex);
      link = handshake->link;
    }
    // Last statement: the component destroys this link.
    if (link != nullptr) Lose(link->owner_, reason);
  }

 private:
  // Takes the byte the worker held and everything the driver holds, until
  // its queue reads empty, and hands them to the component. A device that
  // went away in the middle is the loss of the port, not a failure to show.
  void DeliverArrival() {
    received_.clear();
    {
      std::lock_guard<std::mutex> lock(handshake_->mutex);
      received_.swap(held_);
    }
    for (;;) {
      DWORD waiting = 0;
      if (!CountWaiting(waiting)) {
        const Error why = LastWin32Error();
        if (MeansDeviceGone(why.code)) return LoseAfterDelivering(why.text);
        Deliver(owner_, received_);  // an empty delivery is no delivery
        throw SerialError(StatisticsErrorText(why.code, why.text));
      }
      if (waiting == 0) break;
      const std::size_t start = received_.size();
      received_.resize(start + waiting);
      DWORD got = 0;
      const bool read = ReadNow(received_.data() + start, waiting, got);
      received_.resize(start + got);
      if (!read) {
        const Error why = LastWin32Error();
        if (MeansDeviceGone(why.code)) return LoseAfterDelivering(why.text);
        Deliver(owner_, received_);
        throw SerialError(ReadErrorText(why.code, why.text));
      }
      if (got == 0) break;
    }
    // Bytes an earlier read already took make no delivery.
    if (received_.empty()) return;
    // Last statement: the handler may close the port and destroy this link.
    Deliver(owner_, received_);
  }

  // The loss is reported from the loop, after what was read reaches the
  // handler.
  void LoseAfterDelivering(const std::string& reason) {
    loop_.Post([handshake = handshake_, reason] { RunLoss(handshake, reason); });
    // Last statement: the handler may close the port and destroy this link.
    Deliver(owner_, received_);
  }

  // How a port whose device has gone (a USB adapter pulled out) fails the
  // calls of a delivery.
  static bool MeansDeviceGone(int code) {
    switch (code) {
      case ERROR_ACCESS_DENIED:
      case ERROR_BAD_COMMAND:
      case ERROR_BAD_UNIT:
      case ERROR_NOT_READY:
      case ERROR_GEN_FAILURE:
      case ERROR_INVALID_HANDLE:
      case ERROR_FILE_NOT_FOUND:
      case ERROR_DEVICE_NOT_CONNECTED:
      case ERROR_DEVICE_REMOVED:
      case ERROR_OPERATION_ABORTED:
        return true;
      default:
        return false;
    }
  }

  // The byte count in the driver's receive queue; clears any line error.
  // False when the call failed, with the reason in the thread's last error.
  bool CountWaiting(DWORD& waiting) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(port_.get(), &errors, &status)) return false;
    waiting = status.cbInQue;
    return true;
  }

  // Reads bytes known to be queued; whatever came within the time limit is
  // kept even when the read has to be cancelled.
  bool ReadNow(char* into, DWORD size, DWORD& got) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = read_now_done_.get();
    ::ResetEvent(read_now_done_.get());
    got = 0;
    if (::ReadFile(port_.get(), into, size, &got, &overlapped)) return true;
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    if (::WaitForSingleObject(read_now_done_.get(), kReadTimeoutMs) != WAIT_OBJECT_0) {
      ::CancelIoEx(port_.get(), &overlapped);
    }
    const BOOL finished = ::GetOverlappedResult(port_.get(), &overlapped, &got, TRUE);
    return finished || ::GetLastError() == ERROR_OPERATION_ABORTED;
  }

  // The worker: one byte at a time, then the hand-over and the wait for it.
  void WaitForArrivals() {
    int failures = 0;
    int quick_empty_reads = 0;
    for (;;) {
      char byte = 0;
      DWORD got = 0;
      const ULONGLONG started = ::GetTickCount64();
      OVERLAPPED overlapped{};
      overlapped.hEvent = read_done_.get();
      ::ResetEvent(read_done_.get());
      BOOL ok = ::ReadFile(port_.get(), &byte, 1, &got, &overlapped);
      if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
        const HANDLE waits[] = {stop_.get(), read_done_.get()};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
          ::CancelIoEx(port_.get(), &overlapped);
          // A byte that arrived just before the cancel is kept for the
          // close to deliver.
          if (::GetOverlappedResult(port_.get(), &overlapped, &got, TRUE) && got == 1) {
            std::lock_guard<std::mutex> lock(handshake_->mutex);
            held_.push_back(byte);
          }
          return;
        }
        ok = ::GetOverlappedResult(port_.get(), &overlapped, &got, FALSE);
      }
      if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) {
        if (ok && got == 1) {
          std::lock_guard<std::mutex> lock(handshake_->mutex);
          held_.push_back(byte);
        }
        return;
      }
      if (!ok) {
        // A line error may fail a read once; a device that has gone fails
        // every time. Then the worker ends and the port is closed.
        const DWORD err = ::GetLastError();
        DWORD errors = 0;
        ::ClearCommError(port_.get(), &errors, nullptr);
        if (++failures >= kReadFailuresToGiveUp) return ReportGone(Win32Error(err).text);
        continue;
      }
      failures = 0;
      if (got == 0) {
        if (::GetTickCount64() - started >= kEmptyReadQuickMs) quick_empty_reads = 0;
        if (++quick_empty_reads >= kEmptyReadsToGiveUp) return ReportGone("the device hung up");
        continue;  // the long read timeout ran out
      }
      quick_empty_reads = 0;
      {
        std::lock_guard<std::mutex> lock(handshake_->mutex);
        held_.push_back(byte);
        handshake_->pending = true;
      }
      loop_.Post([handshake = handshake_] { RunDelivery(handshake); });
      const HANDLE waits[] = {stop_.get(), handshake_->done.get()};
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    }
  }

  // The worker's last act: the main thread closes the port.
  void ReportGone(const std::string& reason) {
    loop_.Post([handshake = handshake_, reason] { RunLoss(handshake, reason); });
  }

  EventLoop& loop_;
  TVaComm& owner_;
  UniqueHandle port_;
  std::shared_ptr<Handshake> handshake_;
  UniqueHandle stop_ = MakeEvent(true);
  UniqueHandle read_done_ = MakeEvent(true);      // the worker's one-byte read
  UniqueHandle read_now_done_ = MakeEvent(true);  // the main thread's reads
  std::thread worker_;
  std::string held_;      // taken by the worker, not yet delivered; under the handshake's mutex
  std::string received_;  // one arrival's bytes; its storage is kept for the next
  bool stopped_ = false;
};

}  // namespace

namespace {

Result<std::unique_ptr<Win32SerialLink>> StartLink(EventLoop& loop, TVaComm& owner,
                                                   const SerialLinkRequest& request) {
  Result<UniqueHandle> port = OpenPort(request);
  if (!port) return port.error();
  auto link = std::make_unique<Win32SerialLink>(loop, owner, std::move(*port));
  if (!link->Start()) return DeviceFailure(request, LastWin32Error());
  return link;
}

}  // namespace

std::unique_ptr<SerialLink> OpenSerialLink(EventLoop& loop, TVaComm& owner,
                                           const SerialLinkRequest& request) {
  Result<std::unique_ptr<Win32SerialLink>> link = StartLink(loop, owner, request);
  if (!link) {
    // A port that another program holds is refused as access denied.
    const int code = link.error().code;
    const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    throw SerialError(link.error().text, busy ? SerialFault::kBusy : SerialFault::kOther);
  }
  return std::move(*link);
}

}  // namespace scrivlet
