#include "program/program_fixture.h"

#include <filesystem>

#include "support/files.h"

namespace scrivlet::test_support {

Installation::Installation(const std::string& ini_text) : dir_(root_.path()) {
  runtime_.OwnerOnly();
  std::filesystem::copy_file(SCRIVLET_PROGRAM, exe());
  // The desktop module goes beside the program, as a user installs it.
  std::filesystem::copy_file(SCRIVLET_DESKTOP_MODULE, dir_ + "scrivlet-desktop-qt.so");
  std::filesystem::copy_file(SCRIVLET_PUBLISHER_MODULE, dir_ + "scrivlet-mqtt.so");
  WriteWholeFile(dir_ + "Scrivlet.ini", ini_text);
}

std::vector<std::string> Installation::Environment() const {
  // The session bus's library keeps a buffer for the life of the process;
  // under the leak checker that must not count as the program's own leak.
  return {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir_, "XDG_RUNTIME_DIR=" + runtime_dir(),
          std::string("LSAN_OPTIONS=suppressions=") + SCRIVLET_LSAN_SUPPRESSIONS +
              ":print_suppressions=0"};
}

std::unique_ptr<ChildProcess> Installation::Run(const std::vector<std::string>& args,
                                                const std::vector<std::string>& env,
                                                const std::string& stderr_name) const {
  std::vector<std::string> argv{exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.environment = env;
  options.err = ChildOutput::ToFile(dir_ + stderr_name);
  return std::make_unique<ChildProcess>(argv, options);
}

}  // namespace scrivlet::test_support
