/*
 * Opens a pseudo-terminal master, unlocks its slave and records the slave's path. Each step throws
 * with errno's text on failure, and Send hands the bytes to WriteAll.
 */
#include "support/pseudo_terminal_posix.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/write_all_posix.h"

namespace scrivlet::test_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
PseudoTerminal::PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  if (!master_) Fail("posix_openpt");
  // The slave cannot be opened until both calls succeed.
  if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) Fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_.get(), name, sizeof name) != 0) Fail("ptsname_r");
  slave_path_ = name;
}

void PseudoTerminal::Send(std::string_view bytes) { WriteAll(master_.get(), bytes); }

}  // namespace scrivlet::test_support
