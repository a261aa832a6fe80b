#pragma once

#include <memory>

#include "loop/descriptor_loop_posix.h"

namespace scrivlet {

// The loop of the running QApplication, which must outlive it.
std::unique_ptr<DescriptorLoop> MakeQtEventLoop();

}  // namespace scrivlet
