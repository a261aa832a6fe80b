#pragma once
// How every call at the edge of the system says how it went: the value, or
// the reason it failed. One type for all of them, so that a caller never has
// to remember whether an empty string, a zero or a false meant success.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace scrivlet {

// Why something failed: the system's reason, ready to sit inside a sentence,
// and the system's code where there is one (errno, a Win32 error).
struct Error {
  std::string text;
  int code = 0;
};

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

// A call that went through but has something to tell the user (the settings
// file is a FIFO, so the defaults apply; a topic was not taken as written):
// the value, and the sentences to say, each once. A success, and its type
// says that there may be more to it.
template <class T>
struct Noted {
  T value;
  std::vector<std::string> notes;

  bool operator==(const Noted&) const = default;
};

}  // namespace scrivlet
