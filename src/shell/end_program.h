#pragma once

namespace scrivlet {

// Thrown to end the program on the spot during start-up; unwinding frees
// whatever was built so far (the tray icon disappears again).
struct EndProgram {
  int exit_code = 0;
};

}  // namespace scrivlet
