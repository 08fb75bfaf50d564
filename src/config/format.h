#pragma once

// What the file's reader and its writer share: the names of the tables and
// keys, in the order of the record's fields, and the short escape of a
// control character.
#include <array>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::array<std::string_view, 2> kTables = {"events", "notify"};
inline constexpr std::array<std::string_view, 3> kEventKeys = {"stop", "idle", "tool"};
inline constexpr std::array<std::string_view, 6> kNotifyKeys = {
    "protocol", "title_template", "body_stop", "body_idle", "body_tool", "claude_in_tmux"};

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Appends \u00XX (lower-case hexadecimal) for a code point below U+0100.
inline void AppendByteEscape(std::string& out, char32_t code) {
  out += "\\u00";
  out += kHexDigits[(code >> 4) & 0xF];
  out += kHexDigits[code & 0xF];
}

}  // namespace config
