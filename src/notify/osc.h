#pragma once

#include <string>
#include <string_view>

// Notification escape sequences that terminal emulators turn into desktop
// notifications.
namespace notify {

// The OSC 9 sequence (ESC "]9;" body BEL) when protocol is exactly "osc9",
// otherwise the OSC 777 sequence (ESC "]777;notify;" title ";" body BEL).
//
// Whatever the texts, the sequence is valid UTF-8, holds no control byte
// between its ESC and its BEL, and is at most 1024 bytes long:
// - in title and body, tab, line feed and carriage return become a space;
//   every other control character (C0, DEL, U+0080 to U+009F) and each byte
//   that belongs to no valid UTF-8 sequence becomes "?";
// - each ";" in the OSC 777 title becomes U+FF1B FULLWIDTH SEMICOLON, since
//   the title ends at the first ";"; the body keeps its ";" and no backslash
//   is ever added;
// - then the title is cut to at most 256 bytes and the body to what is left
//   of the 1024 (1019 bytes in OSC 9): a text over its bound keeps the
//   longest run of whole characters that fits with "…" after it.
std::string BuildSequence(std::string_view protocol, std::string_view title, std::string_view body);

}  // namespace notify
