#pragma once

#include <stdexcept>
#include <string>

namespace scrivlet {

// A failure of the serial layer; what() is the text the user is shown.
class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace scrivlet
