#include "install/install.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "env/env.h"
#include "fsys/directories.h"
#include "fsys/paths.h"
#include "fsys/update.h"
#include "json/json.h"

namespace install {
namespace {

json::Value objectOf(std::string_view key, json::Value value) {
  json::Value object = json::Value::MakeObject();
  object.Set(key, std::move(value));
  return object;
}

json::Value listOf(json::Value element) {
  json::Array elements;
  elements.push_back(std::move(element));
  return json::Value::MakeArray(std::move(elements));
}

constexpr size_t kMaxSettingsSize = size_t(64) << 20;

error::Error refuse(const std::string& path, std::string_view what) {
  return error::Error(path + ": " + std::string(what));
}

// The starting document with the file's members laid over it. A file that
// is not a JSON object is refused rather than replaced by the start.
error::Result<json::Value> parseDocument(const std::string& path, std::string_view data,
                                         bool exists, json::Value start) {
  if (!exists || json::IsBlank(data)) return start;
  error::Result<json::Value> file = json::Parse(data);
  if (json::IsTooDeep(file.error())) return refuse(path, file.error().cause().message());
  if (!file.ok()) return refuse(path, "invalid JSON: " + file.error().message());
  if (!file.value().is_object()) {
    return refuse(path, "top-level value is not an object");
  }
  // Only the starting members the file lacks need adding (of a key the file
  // holds twice, the later member counts); setting each of the file's
  // members one by one would cost time quadratic in their number.
  for (auto& [name, value] : start.members()) {
    if (!file.value().Find(name)) file.value().Set(name, std::move(value));
  }
  return std::move(file.value());
}

// The document's "hooks" object; a missing or null member becomes an empty
// object, any other kind of value is refused.
error::Result<json::Value*> hooksObject(json::Value& doc, const std::string& path) {
  json::Value* hooks = doc.Find("hooks");
  if (!hooks || hooks->is_null()) {
    doc.Set("hooks", json::Value::MakeObject());
    hooks = doc.Find("hooks");
  }
  if (!hooks->is_object()) return refuse(path, "\"hooks\" is not an object");
  return hooks;
}

// Registers entry under key unless the key is present and force is off.
void registerEntry(json::Value& hooks, std::string_view key, json::Value entry, bool force) {
  if (!force && hooks.Find(key)) return;
  hooks.Set(key, std::move(entry));
}

void addHook(json::Value& hooks, std::string_view name, std::string_view command, bool force) {
  registerEntry(hooks, name,
                listOf(objectOf("command", json::Value::MakeString(std::string(command)))), force);
}

void setClaudeHook(json::Value& hooks, std::string_view event, std::string_view command,
                   bool force) {
  json::Value hook = objectOf("type", json::Value::MakeString("command"));
  hook.Set("command", json::Value::MakeString(std::string(command)));
  registerEntry(hooks, event, listOf(objectOf("hooks", listOf(std::move(hook)))), force);
}

// One hook that a settings file gets, when its event is on.
struct Registration {
  std::string_view key;
  std::string_view command;
  bool wanted;
};

// What one agent's file is: the document a missing file starts from, how
// an entry is written there, and the hooks it gets.
struct AgentFile {
  json::Value start;
  void (*add)(json::Value& hooks, std::string_view key, std::string_view command, bool force);
  std::vector<Registration> hooks;
};

// The document's text, by the layout rules, with a final line feed.
error::Result<std::string> merged(const std::string& path, std::string_view old, bool exists,
                                  const AgentFile& file, bool force) {
  error::Result<json::Value> doc = parseDocument(path, old, exists, file.start);
  if (!doc.ok()) return doc.error();
  error::Result<json::Value*> hooks = hooksObject(doc.value(), path);
  if (!hooks.ok()) return hooks.error();
  for (const Registration& r : file.hooks) {
    if (r.wanted) file.add(*hooks.value(), r.key, r.command, force);
  }
  // A text that the next reading would refuse is refused; it is not built
  // beyond that bound.
  std::optional<std::string> data = json::EncodeWithin(doc.value(), kMaxSettingsSize, 1);
  if (!data) return error::Error(path + ": file too large");
  *data += '\n';
  return std::move(*data);
}

// Registers the file's hooks in the file at path, creating its directory
// first.
error::Error writeJSON(const std::string& path, const AgentFile& file, bool force) {
  if (error::Error err = fsys::MkdirAll(fsys::DirName(path), 0755)) return err;
  return fsys::UpdateFile(path, kMaxSettingsSize, [&](std::string_view old, bool exists) {
    return merged(path, old, exists, file, force);
  });
}

// The configuration's switches; a configuration that fails to load reads as
// every event off, so only the always-registered entries are added.
config::Events configuredEvents() {
  return config::LoadDefault().value_or(config::Config{}).Events;
}

}  // namespace

std::string CursorHooksPath() {
  return fsys::JoinPath({env::Get("HOME"), ".cursor", "hooks.json"});
}

std::string ClaudeSettingsPath() {
  return fsys::JoinPath({env::Get("HOME"), ".claude", "settings.json"});
}

error::Error MergeCursorHooks(const std::string& path, bool force) {
  json::Value start = objectOf("version", json::Value::MakeNumber(1));
  start.Set("hooks", json::Value::MakeObject());
  const config::Events events = configuredEvents();
  return writeJSON(path,
                   {std::move(start),
                    addHook,
                    {{"stop", "harbor-bell hook cursor stop", true},
                     {"afterShellExecution", "harbor-bell hook cursor tool", events.Tool}}},
                   force);
}

error::Error MergeClaudeSettings(const std::string& path, bool force) {
  const config::Events events = configuredEvents();
  return writeJSON(path,
                   {json::Value::MakeObject(),
                    setClaudeHook,
                    {{"Stop", "harbor-bell hook claude stop", true},
                     {"Notification", "harbor-bell hook claude idle", events.Idle}}},
                   force);
}

error::Error InstallAll(bool force) {
  if (error::Error err = config::Default().WriteDefault(config::DefaultPath())) return err;
  if (error::Error err = MergeCursorHooks(CursorHooksPath(), force)) return err;
  return MergeClaudeSettings(ClaudeSettingsPath(), force);
}

}  // namespace install
