// The configuration record: its defaults, the file's location, loading the
// file over the defaults, and the lookups by event word.
#include "config/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <variant>

#include "config/format.h"
#include "config/overlay.h"
#include "env/env.h"
#include "fsys/paths.h"
#include "fsys/read_file.h"
#include "text/text.h"

namespace config {

Config Default() {
  Config cfg;
  for (const Setting& setting : kSettings) {
    std::visit([&](const auto& value) { value.field(cfg) = value.fallback; }, setting.value);
  }
  return cfg;
}

std::string DefaultPath() {
  return fsys::JoinPath({env::Get("HOME"), ".config", "harbor-bell", "config.toml"});
}

bool Config::EventEnabled(std::string_view event) const {
  if (text::LowerEqualsAscii(event, "stop")) return Events.Stop;
  if (text::LowerEqualsAscii(event, "idle")) return Events.Idle;
  if (text::LowerEqualsAscii(event, "tool")) return Events.Tool;
  return false;
}

std::string Config::BodyForEvent(std::string_view event) const {
  if (text::LowerEqualsAscii(event, "idle")) return Notify.BodyIdle;
  if (text::LowerEqualsAscii(event, "tool")) return Notify.BodyTool;
  return Notify.BodyStop;
}

error::Result<Config> Load(const std::string& path) {
  if (path.empty()) return Default();
  // Nothing at the path (a dangling link included) means defaults; any other
  // status failure is left for the read to report in its own words.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return Default();
  // A configuration file is small; a bound keeps a link to /dev/zero, say,
  // from being read without end.
  constexpr size_t kMaxFileSize = size_t(1) << 20;
  error::Result<std::string> file = fsys::ReadFile(path, kMaxFileSize);
  if (!file.ok()) return file.error();
  // The file that install writes holds nothing but the defaults, and most
  // users never edit it: it needs no parsing.
  if (file.value() == DefaultFileText()) return Default();
  Config cfg = Default();
  if (error::Error err = Overlay(file.value(), cfg)) return err;
  return cfg;
}

error::Result<Config> LoadDefault() {
  return Load(DefaultPath());
}

}  // namespace config
