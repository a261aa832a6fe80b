// Win32 file layer: the latest-line file is opened deny-read while it is
// rewritten, so a reader that gets in sees a whole line. The capture log has a
// file of its own (log_file_win32.cpp).

#include <windows.h>

#include <string>
#include <vector>

#include "base/unique_handle_win32.h"
#include "capture/file_system.h"
#include "capture/log_file.h"

namespace scrivlet {
namespace {

Status WriteAll(HANDLE file, std::string_view bytes) {
  if (bytes.empty()) return {};
  DWORD written = 0;
  if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return LastWin32Error();
  }
  if (written != bytes.size()) return Win32Error(ERROR_HANDLE_DISK_FULL);
  return {};
}

class Win32FileSystem final : public FileSystem {
 public:
  OpenedLog OpenLog(const std::string& name) override { return OpenLogFile(name); }

  Result<std::vector<std::string>> ListFolder(const std::string& folder) override {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return LastWin32Error();
    std::vector<std::string> names;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        names.emplace_back(found.cFileName);
      }
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return names;
  }

  Status RemoveFile(const std::string& path) override {
    if (!::DeleteFileA(path.c_str())) return LastWin32Error();
    return {};
  }

  Status ReplaceContent(const std::string& name, std::string_view bytes) override {
    UniqueHandle file(::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return LastWin32Error();
    const Status written = WriteAll(file.get(), bytes);
    // A write the system held back can still fail here.
    const Status closed = file.Close();
    return written ? closed : written;
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem files;
  return files;
}

}  // namespace scrivlet
