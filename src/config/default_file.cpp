// The default configuration file: its text, made from the settings' defaults, and
// WriteDefault, which creates it where nothing stands yet.
#include <string>
#include <variant>

#include "config/config.h"
#include "config/format.h"
#include "fsys/directories.h"
#include "fsys/paths.h"
#include "fsys/replace.h"

namespace config {

namespace {

// The file's text, made while compiling.
struct FixedText {
  char bytes[512] = {};
  size_t size = 0;
  constexpr FixedText& operator+=(char c) {
    bytes[size++] = c;  // past the end: no constant, so the build stops
    return *this;
  }
  constexpr FixedText& operator+=(std::string_view s) {
    for (char c : s) *this += c;
    return *this;
  }
};

constexpr void appendBasicString(FixedText& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Compared as a byte: char may be signed or unsigned.
        if (auto byte = static_cast<unsigned char>(c); byte < 0x20 || byte == 0x7F) {
          AppendUnicodeEscape(out, byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

constexpr void appendValue(FixedText& out, const SwitchSetting& setting) {
  out += setting.fallback ? "true" : "false";
}

constexpr void appendValue(FixedText& out, const TextSetting& setting) {
  appendBasicString(out, setting.fallback);
}

// The settings the file writes, under their tables' headers, with one empty
// line before every header but the first.
constexpr FixedText defaultFileText() {
  FixedText out;
  std::string_view table;
  for (const Setting& setting : kSettings) {
    if (setting.in_default_file == InDefaultFile::kOmitted) continue;
    if (setting.table != table) {
      if (!table.empty()) out += '\n';
      table = setting.table;
      out += '[';
      out += table;
      out += "]\n";
    }
    out += "  ";
    out += setting.key;
    out += " = ";
    std::visit([&](const auto& value) { appendValue(out, value); }, setting.value);
    out += '\n';
  }
  return out;
}

constexpr FixedText kDefaultFile = defaultFileText();

}  // namespace

std::string_view DefaultFileText() {
  return {kDefaultFile.bytes, kDefaultFile.size};
}

error::Error Config::WriteDefault(const std::string& path) const {
  if (error::Error err = fsys::MkdirAll(fsys::DirName(path), 0755)) return err;
  // Whatever already stands at the path, a symbolic link included, is never
  // opened, truncated or followed; the new file appears complete or not at
  // all, so a partial file never blocks a later attempt.
  return fsys::CreateNewFile(path, DefaultFileText());
}

}  // namespace config
