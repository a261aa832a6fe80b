#pragma once
// The file of an opened log, or null when the open failed: for tests that
// only want the file.

#include <memory>
#include <utility>

#include "capture/file_system.h"

namespace scrivlet::test_support {

inline std::unique_ptr<AppendFile> OpenedFile(OpenedLog opened) {
  return opened ? std::move(opened->value) : nullptr;
}

}  // namespace scrivlet::test_support
