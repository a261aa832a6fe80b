// The capture log on Windows: shared for reading only while we hold it, and
// only ever a file on a disk (a device name such as NUL or COM1 is refused).

#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "base/unique_handle_win32.h"
#include "capture/log_file.h"

namespace scrivlet {
namespace {

class Win32LogFile final : public AppendFile {
 public:
  explicit Win32LogFile(UniqueHandle file) : file_(std::move(file)) {}

  WriteResult Write(std::span<const std::string_view> parts) override {
    if (!file_) return {0, Error{"the log is closed"}};
    // No gathering write for ordinary buffered files: several parts are
    // joined first so that they still go out in one WriteFile.
    std::string_view bytes;
    if (parts.size() == 1) {
      bytes = parts.front();
    } else {
      joined_.clear();
      for (const std::string_view part : parts) joined_.append(part);
      bytes = joined_;
    }
    WriteResult result;
    while (result.written < bytes.size()) {
      const std::size_t left = bytes.size() - result.written;
      const DWORD ask = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
      DWORD done = 0;
      const BOOL ok = ::WriteFile(file_.get(), bytes.data() + result.written, ask, &done, nullptr);
      result.written += done;
      if (!ok) {
        result.status = LastWin32Error();
        break;
      }
      if (done == 0) {
        result.status = Error{"the file took no bytes"};
        break;
      }
    }
    return result;
  }

  Status Sync() override {
    if (!file_) return Win32Error(ERROR_INVALID_HANDLE);
    if (!::FlushFileBuffers(file_.get())) return LastWin32Error();
    return {};
  }

  Status Close() override {
    if (!file_) return Win32Error(ERROR_INVALID_HANDLE);
    const bool flushed = ::FlushFileBuffers(file_.get()) != 0;
    const Error flush_error = flushed ? Error{} : LastWin32Error();
    Status closed = file_.Close();
    if (!flushed) return flush_error;
    return closed;
  }

 private:
  UniqueHandle file_;
  std::string joined_;  // reused from write to write
};

}  // namespace

// A log that cannot be opened is said, naming the file and the reason: a
// run without its log must not pass for one with it.
static Error NotOpened(const std::string& name, const std::string& reason) {
  return Error{"The capture log \"" + name + "\" cannot be opened (" + reason + ")" +
               std::string(kNoLogThisRun)};
}

OpenedLog OpenLogFile(const std::string& name) {
  if (name.empty()) return Error{};
  // OPEN_ALWAYS: an existing log is opened as it is, whatever a look at the
  // folder would have said (a folder without list rights, or a log that
  // appeared meanwhile), and only a missing one is created. Others may read
  // it while we hold it, nothing more.
  UniqueHandle file(::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return NotOpened(name, LastWin32Error().text);
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Error{"The capture log \"" + name + "\" is a device or a pipe, not a file" +
                 std::string(kNoLogThisRun)};
  }
  LARGE_INTEGER end{};
  if (!::SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) {
    return NotOpened(name, LastWin32Error().text);
  }
  return Noted<std::unique_ptr<AppendFile>>{std::make_unique<Win32LogFile>(std::move(file)), {}};
}

}  // namespace scrivlet
