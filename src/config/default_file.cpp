// The default configuration file: its text, made from Default(), and
// WriteDefault, which creates it where nothing stands yet.
#include <string>

#include "config/config.h"
#include "config/format.h"
#include "fsys/directories.h"
#include "fsys/paths.h"
#include "fsys/replace.h"

namespace config {

namespace {

void appendBasicString(std::string& out, std::string_view s) {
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

void appendSwitch(std::string& out, std::string_view key, bool value) {
  out.append("  ").append(key).append(" = ").append(value ? "true" : "false") += '\n';
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
  out.append("  ").append(key).append(" = ");
  appendBasicString(out, value);
  out += '\n';
}

std::string defaultFileText() {
  const Config d = Default();
  std::string out = "[events]\n";
  appendSwitch(out, kEventKeys[0], d.Events.Stop);
  appendSwitch(out, kEventKeys[1], d.Events.Idle);
  appendSwitch(out, kEventKeys[2], d.Events.Tool);
  out += "\n[notify]\n";
  appendText(out, kNotifyKeys[0], d.Notify.Protocol);
  appendText(out, kNotifyKeys[1], d.Notify.TitleTemplate);
  appendText(out, kNotifyKeys[2], d.Notify.BodyStop);
  appendText(out, kNotifyKeys[3], d.Notify.BodyIdle);
  appendText(out, kNotifyKeys[4], d.Notify.BodyTool);
  // claude_in_tmux and outer_tmux stay out of the file: their defaults are
  // what an absent key gives, and the file's text is fixed.
  return out;
}

}  // namespace

error::Error Config::WriteDefault(const std::string& path) const {
  if (error::Error err = fsys::MkdirAll(fsys::DirName(path), 0755)) return err;
  // Whatever already stands at the path, a symbolic link included, is never
  // opened, truncated or followed; the new file appears complete or not at
  // all, so a partial file never blocks a later attempt.
  return fsys::CreateNewFile(path, defaultFileText());
}

}  // namespace config
