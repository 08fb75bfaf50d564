#pragma once

// What the file's reader and its writer share: the names of the tables and
// keys, in the order of the record's fields, and the escape of a
// character as its code point.
#include <array>
#include <string>
#include <string_view>

#include "text/text.h"

namespace config {

inline constexpr std::array<std::string_view, 2> kTables = {"events", "notify"};
inline constexpr std::array<std::string_view, 3> kEventKeys = {"stop", "idle", "tool"};
inline constexpr std::array<std::string_view, 7> kNotifyKeys = {
    "protocol",  "title_template", "body_stop", "body_idle",
    "body_tool", "claude_in_tmux", "outer_tmux"};

// Appends \uXXXX (lower-case hexadecimal) for a code point below U+10000.
inline void AppendUnicodeEscape(std::string& out, char32_t code) {
  out += "\\u";
  text::AppendHex(out, code, 4);
}

}  // namespace config
