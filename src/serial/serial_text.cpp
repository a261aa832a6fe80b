/*
 * Builds the serial layer's texts shown to the user: device names made from templates, and error
 * sentences that join a lead, a system error code and a system message. The error helpers go
 * through CodeAndMessage, which trims the system message before joining. FillTemplate and
 * TrimSystemMessage also stand alone.
 */
#include "serial/serial_text.h"

namespace scrivlet {
namespace {

// Example: lead "Read error", code 5 and message "Access is denied.\r\n" give "Read error (5),
// Access is denied".
std::string CodeAndMessage(std::string_view lead, int code, std::string_view message) {
  std::string text(lead);
  text += " (";
  text += std::to_string(code);
  text += "), ";
  text += TrimSystemMessage(message);
  return text;
}

}  // namespace

std::string ComNameTemplate(std::int32_t port) { return port > 9 ? "\\\\.\\COM%d" : "COM%d"; }

std::string FillTemplate(std::string_view name_template, std::int32_t port) {
  // Plain substitution, not printf: the template comes from a settings file
  // and may hold any "%" sequence.
  const auto at = name_template.find("%d");
  if (at == std::string_view::npos) return std::string(name_template);
  std::string name(name_template.substr(0, at));
  name += std::to_string(port);
  name += name_template.substr(at + 2);
  return name;
}

std::string TrimSystemMessage(std::string_view message) {
  // A message made only of trimmed characters, such as " .\n", leaves nothing to keep: find
  // returns npos and the result is empty.
  const auto end = message.find_last_not_of(" \t\r\n.");
  return std::string(end == std::string_view::npos ? std::string_view()
                                                   : message.substr(0, end + 1));
}

std::string DeviceErrorText(std::string_view device, std::string_view reason) {
  std::string text(device);
  text += ": ";
  text += reason;
  return text;
}

std::string StatisticsErrorText(int code, std::string_view message) {
  return CodeAndMessage("Error retrieving statistics", code, message);
}

std::string ReadErrorText(int code, std::string_view message) {
  return CodeAndMessage("Read error", code, message);
}

}  // namespace scrivlet
