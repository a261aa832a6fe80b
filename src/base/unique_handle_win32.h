#pragma once
// A kernel handle with one owner: closed when the owner goes, handed on by
// move. Both "no handle" values of the API (null and INVALID_HANDLE_VALUE)
// count as empty. Where the outcome of the close matters, Close() says how it
// went.

#include <windows.h>

#include <string>
#include <utility>

#include "base/result.h"

namespace scrivlet {

// The Win32 error `code` as an Error: the system's message without the
// trailing blanks, line breaks and full stop it ends with.
inline Error Win32Error(DWORD code) {
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length)
                                                     : "system error " + std::to_string(code);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.')) {
    text.pop_back();
  }
  return Error{std::move(text), static_cast<int>(code)};
}

// The calling thread's last error as an Error; a failure that left no code
// is a failure all the same.
inline Error LastWin32Error() {
  const DWORD code = ::GetLastError();
  return Win32Error(code != 0 ? code : ERROR_GEN_FAILURE);
}

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(handle_, nullptr); }
  void Reset(HANDLE handle = nullptr) {
    if (*this) ::CloseHandle(handle_);
    handle_ = handle;
  }

  // Closes the handle, which is gone afterwards whatever the outcome.
  Status Close() {
    if (!*this) return Win32Error(ERROR_INVALID_HANDLE);
    if (!::CloseHandle(std::exchange(handle_, nullptr))) return LastWin32Error();
    return {};
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace scrivlet
