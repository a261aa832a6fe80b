/*
 * Reads a secret file on Windows only after checking it: it must open as a disk file, its access
 * list must let no account but the running user, LocalSystem and the Administrators read it, and
 * it must hold at most 64 KiB. Only its first line is returned, and the buffer it was read into is
 * wiped.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "base/unique_handle_win32.h"
#include "config/password_file.h"

namespace scrivlet {
namespace {

constexpr DWORD kMaxSize = 64 * 1024;
// Any of these lets its holder read the file's content.
constexpr ACCESS_MASK kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED;

// Frees memory the system handed out for LocalFree: the security descriptor and the string form of
// a SID.
struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

// The user this program runs as; empty when the system does not say.
std::vector<BYTE> ProcessUser() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return {};
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  // The SID is copied out at its exact length, so the caller holds no pointer into the local token
  // buffer.
  std::vector<BYTE> out(::GetLengthSid(sid));
  ::CopySid(static_cast<DWORD>(out.size()), out.data(), sid);
  return out;
}

std::string AccountName(PSID sid) {
  char name[256];
  char domain[256];
  DWORD name_size = sizeof name;
  DWORD domain_size = sizeof domain;
  SID_NAME_USE use;
  if (::LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    return domain_size > 0 ? std::string(domain) + "\\" + name : std::string(name);
  }
  char* text = nullptr;
  if (::ConvertSidToStringSidA(sid, &text)) {
    std::unique_ptr<char, LocalFreer> owned(text);
    // The returned std::string is built before owned frees the SID text.
    return text;
  }
  return "another account";
}

// Who besides the user (and the system and the administrators, who can
// read every file anyway) may read the file, by its access list; "" when
// nobody. A list that cannot be read counts as open to anyone.
std::string OthersWhoMayRead(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS)
    return "anyone (its access list cannot be read: " + ErrorText(status) + ")";
  std::unique_ptr<void, LocalFreer> owned(descriptor);
  if (dacl == nullptr) return "everyone (it has no access list)";
  // When ProcessUser is empty no entry counts as the user's own, so even the user's entry is
  // reported.
  std::vector<BYTE> user = ProcessUser();
  // Only allow entries are weighed, in list order; the first that grants reading to another
  // account is the answer.
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!::GetAce(dacl, i, &raw)) continue;
    const auto* header = static_cast<ACE_HEADER*>(raw);
    // Inherit-only entries are for what is created below, not for this file.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    if ((ace->Mask & kReading) == 0) continue;
    // The SID is stored inside the entry itself, starting at SidStart.
    const PSID sid = const_cast<DWORD*>(&ace->SidStart);
    const bool own = !user.empty() && ::EqualSid(sid, user.data());
    if (own || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
        ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
      continue;
    }
    return AccountName(sid);
  }
  return "";
}

}  // namespace

PasswordFileContent ReadOwnerOnlyFile(std::string_view key, const std::string& path) {
  const std::string name = std::string(key) + " " + path;
  // READ_CONTROL is what lets GetSecurityInfo read the access list; FILE_SHARE_READ keeps others
  // from opening the file for writing while it is open.
  UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Error{name + " cannot be read (" + ErrorText(::GetLastError()) + ")"};
  // Pipes, consoles and character devices are refused before their access lists are looked at.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Error{name + " is not a regular file"};
  if (const std::string others = OthersWhoMayRead(file.get()); !others.empty()) {
    return Error{name + " may be read by " + others + "; let only you read it (icacls \"" + path +
                 "\" /inheritance:r /grant:r \"%USERNAME%:R\")"};
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxSize) {
    return Error{name + " is too long (over 64 KiB)"};
  }
  std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!content.empty() &&
      !::ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr)) {
    const DWORD error = ::GetLastError();
    WipeSecret(content);
    return Error{name + " cannot be read (" + ErrorText(error) + ")"};
  }
  // A single ReadFile call, so got may fall short of the size; npos from find_first_of leaves got
  // as the end, and "secret\r\n" gives end 6 and "secret".
  const std::size_t end = std::min<std::size_t>(got, content.find_first_of("\r\n"));
  std::string password(content, 0, end);
  WipeSecret(content);
  return password;
}

}  // namespace scrivlet
