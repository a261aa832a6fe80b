#include "config/settings.h"

namespace scrivlet {

const SettingsRules& PlatformSettingsRules() {
  static const SettingsRules rules{"C:\\output.txt", false, false};
  return rules;
}

}  // namespace scrivlet
