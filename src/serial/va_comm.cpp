#include "serial/va_comm.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "serial/device_return_wait.h"
#include "serial/serial_link.h"
#include "serial/serial_text.h"

namespace scrivlet {

TVaComm::TVaComm(MainLoop& loop) : loop_(loop) {}

TVaComm::~TVaComm() {
  // The handler's owner may be gone already: nothing is delivered any more,
  // bytes still waiting are dropped with the port.
  OnRxChar = nullptr;
  OnPortLost = nullptr;
  OnPortBack = nullptr;
  OnPortBusy = nullptr;
  OnPortNotice = nullptr;
  (void)ClosePort();
}

void TVaComm::OpenPort() {
  // Opening again takes the settings as they are now.
  if (const Status closed = ClosePort(); !closed) throw SerialError(closed.error().text);
  auto request = std::make_unique<SerialLinkRequest>();
  request->path = DevicePath();
  request->port_name = FillTemplate(DeviceName, PortNum);
  request->baud = UserBaudrate;
  link_ = OpenSerialLink(loop_, *this, *request);
  request_ = std::move(request);
  ++opens_;
  if (const std::string notice = link_->OpenNotice(); !notice.empty() && OnPortNotice) {
    OnPortNotice(*this, notice);
  }
}

Status TVaComm::ClosePort() {
  return_.reset();
  lost_ = false;
  // A handler run by StopDelivery may close the port itself; the outer close
  // finishes the job.
  if (!link_ || closing_) return {};
  closing_ = true;
  Status last_read = link_->StopDelivery();
  link_.reset();
  closing_ = false;
  return last_read;
}

bool TVaComm::Active() const { return link_ != nullptr; }

void TVaComm::PortLost(const std::string& reason) {
  if (!link_ || closing_) return;
  // Released at once: a device held after it has gone keeps its name taken,
  // and it would come back under another.
  link_.reset();
  lost_ = true;
  busy_reported_ = false;
  if (OnPortLost) OnPortLost(*this, reason);
  // The handler may have closed or reopened the port meanwhile.
  if (lost_ && Reconnect && !return_) {
    Result<std::unique_ptr<DeviceReturnWait>> wait =
        WaitForDeviceReturn(loop_, *request_, [this] { return TryReopen(); });
    if (wait) {
      return_ = std::move(*wait);
    } else if (OnPortNotice) {
      OnPortNotice(*this, wait.error().text + "; it is not reopened");
    }
  }
}

bool TVaComm::TryReopen() {
  if (!lost_) return false;
  std::unique_ptr<SerialLink> link;
  try {
    link = OpenSerialLink(loop_, *this, *request_);
  } catch (const SerialError& refused) {
    // Missing, or not yet usable (udev sets the permissions a moment after
    // the device appears): the normal course of waiting, not worth a word.
    if (refused.fault() == SerialFault::kBusy && !busy_reported_) {
      busy_reported_ = true;
      if (OnPortBusy) OnPortBusy(*this, refused.what());
    }
    return false;
  }
  link_ = std::move(link);
  ++opens_;
  lost_ = false;
  return_.reset();
  const std::string notice = link_->OpenNotice();
  if (OnPortBack) OnPortBack(*this);
  // The handler may have closed the port: the notice was taken before.
  if (!notice.empty() && OnPortNotice) OnPortNotice(*this, notice);
  return true;
}

void TVaComm::Deliver(std::string_view bytes) {
  if (!link_ || bytes.empty()) return;
  // Nobody takes the bytes: they are dropped.
  if (!OnRxChar) return;
  link_->SetDeliveryEnabled(false);
  // Re-enabled however the handler ends, an escaping exception included: the
  // shell reports it and carries on, and capture must carry on with it.
  struct Resume {
    TVaComm& comm;
    std::uint64_t opened_as;
    ~Resume() {
      if (comm.link_ && comm.opens_ == opened_as) comm.link_->SetDeliveryEnabled(true);
    }
  } resume{*this, opens_};
  OnRxChar(*this, bytes);
}

}  // namespace scrivlet
