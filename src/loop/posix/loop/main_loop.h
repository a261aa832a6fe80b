#pragma once
// The main thread's loop on POSIX: every source is a descriptor.

#include "loop/descriptor_loop_posix.h"

namespace scrivlet {

using MainLoop = DescriptorLoop;

}  // namespace scrivlet
