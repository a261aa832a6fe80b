#pragma once

#include <QIcon>
#include <memory>

#include "shell/tray_host.h"

namespace scrivlet {

// The notification area through QSystemTrayIcon, showing `icon`. Needs the
// running QApplication, which must outlive the host.
std::unique_ptr<TrayHost> MakeQtTrayHost(const QIcon& icon);

}  // namespace scrivlet
