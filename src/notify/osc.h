#pragma once

#include <string>
#include <string_view>

// Notification escape sequences that terminal emulators turn into desktop
// notifications.
namespace notify {

// The OSC 9 sequence (ESC "]9;" body BEL) when protocol is exactly "osc9",
// otherwise the OSC 777 sequence (ESC "]777;notify;" title ";" body BEL).
// Every ";" inside title and body is preceded by a backslash.
std::string BuildSequence(std::string_view protocol, std::string_view title, std::string_view body);

}  // namespace notify
