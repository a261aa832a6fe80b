#pragma once

#include <stdexcept>
#include <string>

namespace scrivlet {

// What kind of failure an open met, where the program treats kinds apart.
enum class SerialFault {
  kOther,
  kBusy,  // another program holds the device
};

// A failure of the serial layer; what() is the text the user is shown.
class SerialError : public std::runtime_error {
 public:
  explicit SerialError(const std::string& text, SerialFault fault = SerialFault::kOther)
      : std::runtime_error(text), fault_(fault) {}
  SerialFault fault() const { return fault_; }

 private:
  SerialFault fault_;
};

}  // namespace scrivlet
