#pragma once

// Every setting, defined once: its table and key in the file, its field in
// the record, its default, and whether the default file writes it. The
// defaults, the file's reader and the default file's writer all walk this
// one list, so a setting cannot reach one of them alone. Also the escape of
// a character as its code point, which the reader and the writer share.
#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "config/config.h"
#include "text/text.h"

namespace config {

// The file's tables, in the order of the record's sections; `record` is
// what a type fault calls the section.
struct Table {
  std::string_view name;
  std::string_view record;
};
inline constexpr std::array<Table, 2> kTables = {{
    {"events", "config.Events"},
    {"notify", "config.Notify"},
}};

struct SwitchSetting {
  bool& (*field)(Config&);
  bool fallback;
};
struct TextSetting {
  std::string& (*field)(Config&);
  std::string_view fallback;
};

enum class InDefaultFile { kWritten, kOmitted };

struct Setting {
  std::string_view table;
  std::string_view key;
  std::variant<SwitchSetting, TextSetting> value;
  InDefaultFile in_default_file;
};

namespace settings {

template <auto Section, auto Field>
constexpr auto& fieldOf(Config& cfg) {
  return (cfg.*Section).*Field;
}

template <auto Section, auto Field>
constexpr Setting Switch(std::string_view table, std::string_view key, bool fallback,
                         InDefaultFile in_file = InDefaultFile::kWritten) {
  return {table, key, SwitchSetting{&fieldOf<Section, Field>, fallback}, in_file};
}

template <auto Section, auto Field>
constexpr Setting Text(std::string_view table, std::string_view key, std::string_view fallback,
                       InDefaultFile in_file = InDefaultFile::kWritten) {
  return {table, key, TextSetting{&fieldOf<Section, Field>, fallback}, in_file};
}

}  // namespace settings

// In the order of the file: tables as in kTables, keys within a table in the
// order the default file writes them and case-insensitive matching tries
// them. The settings added after the default file was fixed stay out of it:
// their defaults are what an absent key gives, and a file that users already
// have keeps meaning what it meant.
inline constexpr std::array kSettings = {
    settings::Switch<&Config::Events, &Events::Stop>("events", "stop", true),
    settings::Switch<&Config::Events, &Events::Idle>("events", "idle", false),
    settings::Switch<&Config::Events, &Events::Tool>("events", "tool", false),
    settings::Text<&Config::Notify, &Notify::Protocol>("notify", "protocol", "osc777"),
    settings::Text<&Config::Notify, &Notify::TitleTemplate>(
        "notify", "title_template", "{agent} — {context}"),  // U+2014 EM DASH
    settings::Text<&Config::Notify, &Notify::BodyStop>("notify", "body_stop", "等待输入"),
    settings::Text<&Config::Notify, &Notify::BodyIdle>(
        "notify", "body_idle", "空闲 60s+，等待输入"),  // U+FF0C FULLWIDTH COMMA
    settings::Text<&Config::Notify, &Notify::BodyTool>("notify", "body_tool", "工具执行完成"),
    settings::Text<&Config::Notify, &Notify::ClaudeInTmux>("notify", "claude_in_tmux", "reply",
                                                           InDefaultFile::kOmitted),
    settings::Text<&Config::Notify, &Notify::OuterTmux>("notify", "outer_tmux", "auto",
                                                        InDefaultFile::kOmitted),
    settings::Switch<&Config::Notify, &Notify::Bell>("notify", "bell", false,
                                                     InDefaultFile::kOmitted),
};

// Appends \uXXXX (lower-case hexadecimal) for a code point below U+10000.
template <class Out>
constexpr void AppendUnicodeEscape(Out& out, char32_t code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += text::HexDigit(unsigned(code >> shift));
}

// The text of the default file, made from the settings that it writes.
std::string_view DefaultFileText();

}  // namespace config
