#pragma once

#include <memory>

#include "shell/dialogs.h"

namespace scrivlet {

// Message boxes of the running QApplication, which must outlive them.
std::unique_ptr<Dialogs> MakeQtDialogs();

}  // namespace scrivlet
