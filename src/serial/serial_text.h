#pragma once
// The serial layer's texts: device names formed from templates and the
// messages the user is shown. The same on every platform.

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivlet {

// The component's device name template for `port`: "COM%d" up to 9, 0 and
// negative numbers included; "\\.\COM%d" (the device namespace) from 10 on.
std::string ComNameTemplate(std::int32_t port);

// `name_template` with its first "%d" replaced by `port` in decimal; as it
// stands when it has none. Any other "%" is an ordinary character.
std::string FillTemplate(std::string_view name_template, std::int32_t port);

// A system message without the trailing blanks, line breaks and full stops
// some systems end it with, so that it can sit inside a sentence.
std::string TrimSystemMessage(std::string_view message);

// "<device>: <reason>", the text of every failed open.
std::string DeviceErrorText(std::string_view device, std::string_view reason);

// The failures of a running port, by system error code and message.
std::string StatisticsErrorText(int code, std::string_view message);
std::string ReadErrorText(int code, std::string_view message);

}  // namespace scrivlet
