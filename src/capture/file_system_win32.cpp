// Win32 file layer: the capture log is shared for reading only while we hold
// it; the latest-line file is opened deny-read while it is rewritten, so a
// reader that gets in sees a whole line.

#include <windows.h>

#include <string>

#include "capture/file_system.h"

namespace scrivlet {
namespace {

bool WriteAll(HANDLE file, std::string_view bytes) {
  if (bytes.empty()) return true;
  DWORD written = 0;
  return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

class Win32AppendFile final : public AppendFile {
 public:
  explicit Win32AppendFile(HANDLE file) : file_(file) {}
  ~Win32AppendFile() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }
  bool Write(std::string_view bytes) override {
    return file_ != INVALID_HANDLE_VALUE && WriteAll(file_, bytes);
  }
  bool Close() override {
    HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    return file != INVALID_HANDLE_VALUE && ::CloseHandle(file);
  }

 private:
  HANDLE file_;
};

bool IsExistingFile(const std::string& name) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(name.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

class Win32FileSystem final : public FileSystem {
 public:
  bool SetCurrentDirectory(const std::string& dir) override {
    return ::SetCurrentDirectoryA(dir.c_str()) != 0;
  }

  std::unique_ptr<AppendFile> OpenLog(const std::string& name) override {
    HANDLE file;
    if (IsExistingFile(name)) {
      file = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE &&
          ::SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
          ::GetLastError() != NO_ERROR) {
        ::CloseHandle(file);
        return nullptr;
      }
    } else {
      file = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32AppendFile>(file);
  }

  bool ReplaceContent(const std::string& name, std::string_view bytes) override {
    HANDLE file = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = WriteAll(file, bytes);
    const bool closed = ::CloseHandle(file) != 0;
    return written && closed;
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem files;
  return files;
}

}  // namespace scrivlet
