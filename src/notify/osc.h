#pragma once

#include <string>
#include <string_view>

// Notification escape sequences that terminal emulators turn into desktop
// notifications.
namespace notify {

// The OSC 9 sequence (ESC "]9;" body BEL) when protocol is exactly "osc9",
// otherwise the OSC 777 sequence (ESC "]777;notify;" title ";" body BEL).
// The body is written as it is; each ";" in the OSC 777 title becomes U+FF1B
// FULLWIDTH SEMICOLON, since the title ends at the first ";". Nothing else is
// changed and no backslash is ever added.
std::string BuildSequence(std::string_view protocol, std::string_view title, std::string_view body);

}  // namespace notify
