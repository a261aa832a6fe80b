#include "serial/va_comm.h"

#include "serial/serial_link.h"
#include "serial/serial_text.h"

namespace scrivlet {

TVaComm::TVaComm(EventLoop& loop) : loop_(loop) {}

TVaComm::~TVaComm() {
  // The handler's owner may be gone already: nothing is delivered any more,
  // bytes still waiting are dropped with the port.
  OnRxChar = nullptr;
  ClosePort();
}

void TVaComm::OpenPort() {
  // Opening again takes the settings as they are now.
  ClosePort();
  SerialLinkRequest request;
  request.path = DevicePath();
  request.port_name = ExpandPortNumber(DeviceName, PortNum);
  request.baud = UserBaudrate;
  link_ = OpenSerialLink(loop_, *this, request);
  ++opens_;
}

void TVaComm::ClosePort() {
  // A handler run by StopDelivery may close the port itself; the outer close
  // finishes the job.
  if (!link_ || closing_) return;
  closing_ = true;
  link_->StopDelivery();
  link_.reset();
  closing_ = false;
}

bool TVaComm::Active() const { return link_ != nullptr; }

std::string TVaComm::ReadWaitingText() { return link_ ? link_->ReadWaiting() : std::string(); }

std::string TVaComm::DevicePath() const { return PlatformDevicePath(*this); }

void TVaComm::Deliver(std::int32_t count) {
  if (!link_) return;
  if (!OnRxChar) {
    // Nobody takes the bytes: drop them, or the port stays ready and the
    // main thread would spin on it.
    (void)link_->ReadWaiting();
    return;
  }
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
  OnRxChar(*this, count);
}

}  // namespace scrivlet
