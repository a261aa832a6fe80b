#pragma once

#include <string>

namespace scrivlet {

// The program's modal boxes. Each returns when the user has closed it (at
// once where nobody can answer). While one is open the main loop goes on
// serving arrivals and the tray menu.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Caption: the application title; no icon; one "OK" button.
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
  // Caption "Information"; the information icon; one "OK" button.
  virtual void ShowInformation(const std::string& text) = 0;
  // Caption: the application title; the error icon; one "OK" button.
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
};

}  // namespace scrivlet
