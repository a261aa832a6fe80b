#pragma once
// A fresh directory, removed with everything in it afterwards.

#include <filesystem>
#include <string>

namespace scrivlet::test_support {

class TempDir {
 public:
  // In the system's temporary directory.
  TempDir();
  // In `parent`, its name `prefix` followed by a number no other has.
  TempDir(const std::filesystem::path& parent, const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // With a trailing separator, like AppDir.
  std::string path() const { return (path_ / "").string(); }

  // Only the owner may enter it, as a runtime directory must be.
  void OwnerOnly();
  // Left behind at the end for a person to look at; its path goes to stderr.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace scrivlet::test_support
