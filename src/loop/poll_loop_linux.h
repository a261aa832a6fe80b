#pragma once
// A main loop over poll(2): the headless program's, and the tests'.

#include <memory>

#include "loop/descriptor_loop_posix.h"

namespace scrivlet {

std::unique_ptr<DescriptorLoop> MakePollLoop();

}  // namespace scrivlet
