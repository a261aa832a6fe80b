#pragma once

#include <QIcon>

namespace scrivlet {

// The program's icon for the notification area and its boxes: a page of
// captured lines with a serial connector in front. Needs a QGuiApplication.
QIcon MakeAppIcon();

}  // namespace scrivlet
