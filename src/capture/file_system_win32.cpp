// Win32 file layer: the latest-line file is written to a file of its own
// beside it and moved over it, so a reader that opens it sees a whole line,
// the previous one or the new one, and a reader that holds it open is never
// waited for. The capture log has a file of its own (log_file_win32.cpp).

#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_handle_win32.h"
#include "capture/file_system.h"
#include "capture/log_file.h"

namespace scrivlet {
namespace {

// The owner this process's token gives what it creates (an administrator's
// may be the Administrators group) or its user: either means the file is
// ours. A file whose owner cannot be read is not.
bool OwnedByUs(const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  std::unique_ptr<void, HLOCAL (*)(HLOCAL)> freed(descriptor, &::LocalFree);
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  UniqueHandle token_handle(token);
  const auto matches = [&](TOKEN_INFORMATION_CLASS which) {
    DWORD size = 0;
    ::GetTokenInformation(token, which, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<std::uint64_t> buffer((size + 7) / 8);  // aligned for the SID pointer inside
    if (!::GetTokenInformation(token, which, buffer.data(), size, &size)) return false;
    const PSID sid = which == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner
                                         : reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return ::EqualSid(sid, owner) != FALSE;
  };
  return matches(TokenOwner) || matches(TokenUser);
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

// The refusals of a move that a reader holding the target causes: worth a
// quick try again with the same file.
bool HeldByReader(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

class Win32FileSystem final : public FileSystem {
 public:
  ~Win32FileSystem() override {
    if (waiting_) ::DeleteFileA(waiting_->temp.c_str());
  }

  OpenedLog OpenLog(const std::string& name) override { return OpenLogFile(name); }

  Result<std::vector<FolderEntry>> ListFolder(const std::string& folder) override {
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return LastWin32Error();
    std::vector<FolderEntry> entries;
    do {
      const std::string_view name = found.cFileName;
      if (name == "." || name == "..") continue;
      FolderEntry& e = entries.emplace_back(FolderEntry{std::string(name)});
      // A reparse point (a link, a junction) is judged as itself.
      const DWORD not_plain =
          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
      e.own_file = (found.dwFileAttributes & not_plain) == 0 && OwnedByUs(folder + e.name);
      e.modified =
          static_cast<std::int64_t>((std::uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                                    found.ftLastWriteTime.dwLowDateTime);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return entries;
  }

  Status RemoveFile(const std::string& path) override {
    if (!::DeleteFileA(path.c_str())) return LastWin32Error();
    return {};
  }

  // Written beside the target, put on the disk, and moved over it: readers
  // see the previous line or the new one, never a part of either, and after
  // a power cut the file holds one of the two, never nothing. A reader that
  // holds the target open (without FILE_SHARE_DELETE; under Wine, with it
  // too) refuses the move at once; the file made for it then waits on the
  // disk for the next try of the same line, which costs nothing but the move.
  Status ReplaceContent(const std::string& name, std::string_view bytes) override {
    const auto failed = [](DWORD error) { return Win32Error(error); };
    if (name.empty()) return Win32Error(ERROR_INVALID_NAME);
    std::lock_guard lock(mutex_);
    if (waiting_ && (waiting_->target != name || waiting_->bytes != bytes)) {
      // A newer line, or another file: the one that waited is of no use.
      ::DeleteFileA(waiting_->temp.c_str());
      waiting_.reset();
    }
    if (!waiting_) {
      std::string temp;
      if (const DWORD error = WriteBeside(name, bytes, temp); error != ERROR_SUCCESS) {
        return failed(error);
      }
      waiting_ = Waiting{name, std::string(bytes), std::move(temp)};
    }
    if (::MoveFileExA(waiting_->temp.c_str(), name.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      waiting_.reset();
      return {};
    }
    const DWORD error = ::GetLastError();
    if (!HeldByReader(error)) {
      ::DeleteFileA(waiting_->temp.c_str());
      waiting_.reset();
    }
    return failed(error);
  }

 private:
  // A new file beside `name` holding `bytes`, on the disk: ERROR_SUCCESS and
  // its name in `temp`, or the error, with nothing left behind.
  static DWORD WriteBeside(const std::string& name, std::string_view bytes, std::string& temp) {
    UniqueHandle file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
      temp = TemporaryName(name);
      // No sharing: nobody else has any business with it.
      file.Reset(::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file) return ::GetLastError();
    // On the disk before it takes the name, so that a power cut leaves the
    // old line or the new one. The wait is the writer thread's, not
    // capture's. A close whose outcome matters: a write the system held back
    // can still fail there.
    DWORD error = WriteAll(file.get(), bytes) && ::FlushFileBuffers(file.get()) ? ERROR_SUCCESS
                                                                                : ::GetLastError();
    if (!::CloseHandle(file.Release()) && error == ERROR_SUCCESS) error = ::GetLastError();
    if (error != ERROR_SUCCESS) ::DeleteFileA(temp.c_str());
    return error;
  }

  struct Waiting {
    std::string target;
    std::string bytes;
    std::string temp;  // on the disk, holding `bytes`
  };
  std::mutex mutex_;
  std::optional<Waiting> waiting_;  // a line whose move a reader refused
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem files;
  return files;
}

}  // namespace scrivlet
