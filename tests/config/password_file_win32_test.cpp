// The password file on Windows: its access list decides, as the mode bits
// do on Linux. Each case writes the list itself, so the folder's inherited
// entries do not decide the outcome.

#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_handle_win32.h"
#include "config/password_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace scrivlet {
namespace {

// What a read gave, as the user would be told it: the problem, or the
// password; each empty when the other is there.
std::string ProblemOf(const PasswordFileContent& got) { return got ? "" : got.error().text; }
std::string PasswordOf(const PasswordFileContent& got) { return got ? *got : ""; }

constexpr const char* kSecret = "s3cr3t-pa55";

std::vector<BYTE> CurrentUser() {
  HANDLE raw = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
  UniqueHandle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  EXPECT_TRUE(::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size));
  return buffer;
}

// Writes `content` to a new file whose access list grants reading and
// writing to each of `sids` and inherits nothing; an empty list of SIDs
// gives it no list at all (a NULL DACL, open to everyone).
void WriteWithAccess(const std::string& path, const std::string& content,
                     const std::vector<PSID>& sids) {
  std::vector<EXPLICIT_ACCESS_A> entries;
  for (PSID sid : sids) {
    EXPLICIT_ACCESS_A e{};
    e.grfAccessPermissions = GENERIC_READ | GENERIC_WRITE;
    e.grfAccessMode = SET_ACCESS;
    e.grfInheritance = NO_INHERITANCE;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.ptstrName = static_cast<LPSTR>(sid);
    entries.push_back(e);
  }
  PACL acl = nullptr;
  if (!entries.empty()) {
    ASSERT_EQ(::SetEntriesInAclA(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
  ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  ::DeleteFileA(path.c_str());
  UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (acl != nullptr) ::LocalFree(acl);
  ASSERT_TRUE(file) << ::GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                          nullptr));
}

TEST(PasswordFileWin32Test, OnlyTheUsersOwnFileIsRead) {
  test_support::TempDir dir;
  const std::string path = dir.path() + "mqtt.pw";
  const std::string content = std::string(kSecret) + "\r\nsecond line";
  std::vector<BYTE> user = CurrentUser();
  const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  WriteWithAccess(path, content, {me});
  PasswordFileContent got = ReadPasswordFile(path);
  EXPECT_EQ(ProblemOf(got), "");
  EXPECT_EQ(PasswordOf(got), kSecret);

  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  WriteWithAccess(path, content, {me, everyone});
  got = ReadPasswordFile(path);
  EXPECT_EQ(PasswordOf(got), "");
  EXPECT_NE(ProblemOf(got).find("may be read by"), std::string::npos) << ProblemOf(got);
  EXPECT_NE(ProblemOf(got).find("icacls"), std::string::npos) << ProblemOf(got);
  EXPECT_EQ(ProblemOf(got).find(kSecret), std::string::npos) << ProblemOf(got);

  EXPECT_NE(ProblemOf(ReadPasswordFile(dir.path() + "absent")).find("cannot be read"),
            std::string::npos);
}

}  // namespace
}  // namespace scrivlet
