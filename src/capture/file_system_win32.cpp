// Win32 file layer: the latest-line file is written to a file of its own
// beside it and moved over it, so a reader that opens it sees a whole line,
// the previous one or the new one, and a reader that holds it open is never
// kept waiting for. The capture log has a file of its own (log_file_win32.cpp).

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>

#include "base/unique_handle_win32.h"
#include "capture/file_system.h"
#include "capture/log_file.h"

namespace scrivlet {
namespace {

std::string SystemReason(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD ask = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), ask, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// Everything up to the last separator: the folder a relative name leaves
// to the current directory.
std::string FolderPart(const std::string& name) {
  const auto end = name.find_last_of("\\/:");
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

// A name beside `name` that no other replacement uses: this process, a
// count of its own and the moment.
std::string TemporaryName(const std::string& name) {
  static std::atomic<unsigned> count{0};
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  char tail[64];
  std::snprintf(tail, sizeof tail, ".%lx.%x.%llx.tmp", ::GetCurrentProcessId(), count++,
                static_cast<unsigned long long>(now.QuadPart));
  const std::string folder = FolderPart(name);
  // Short enough for the folder's name limit whatever the target's.
  return folder + "." + name.substr(folder.size(), 150) + tail;
}

class Win32FileSystem final : public FileSystem {
 public:
  bool SetCurrentDirectory(const std::string& dir) override {
    return ::SetCurrentDirectoryA(dir.c_str()) != 0;
  }

  OpenedLog OpenLog(const std::string& name) override { return OpenLogFile(name); }

  ReplaceResult ReplaceContent(const std::string& name, std::string_view bytes) override {
    const auto failed = [&name](DWORD error) {
      return ReplaceResult{"\"" + name + "\" cannot be written (" + SystemReason(error) + ")"};
    };
    if (name.empty()) return {"The latest-line file has no name"};
    std::string temp;
    UniqueHandle file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
      temp = TemporaryName(name);
      // No sharing: nobody else has any business with it.
      file.Reset(::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file) return failed(::GetLastError());
    // On the disk before it takes the name, so that a power cut leaves the
    // old line or the new one, never an empty file. The wait is the writer
    // thread's, not capture's.
    bool written = WriteAll(file.get(), bytes) && ::FlushFileBuffers(file.get());
    DWORD error = written ? ERROR_SUCCESS : ::GetLastError();
    // A close whose outcome matters: a write the system held back can still
    // fail here.
    if (!::CloseHandle(file.Release()) && written) {
      written = false;
      error = ::GetLastError();
    }
    // A reader that holds the file without FILE_SHARE_DELETE refuses the
    // move at once; the caller decides whether to try again.
    if (written && !::MoveFileExA(temp.c_str(), name.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      written = false;
      error = ::GetLastError();
    }
    if (written) return {};
    ::DeleteFileA(temp.c_str());
    return failed(error);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem files;
  return files;
}

}  // namespace scrivlet
