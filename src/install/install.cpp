#include "install/install.h"

#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "env/env.h"
#include "fsys/directories.h"
#include "fsys/paths.h"
#include "fsys/read_file.h"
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

// What pruning one element of an event's list did: whether harbor-bell's
// hook was removed from it, and whether the element goes whole.
struct Pruned {
  bool removed = false;
  bool drop = false;
};
using Prune = Pruned (*)(json::Value& element, std::string_view command);

// A Cursor hook entry, or a Claude Code handler, goes when it runs command.
Pruned pruneHandler(json::Value& handler, std::string_view command) {
  const json::Value* run = handler.Find("command");
  const bool match = run && run->is_string() && run->str() == command;
  return {match, match};
}

// Removes from list what prune removes; whether it removed anything. A value
// that is not a list holds nothing harbor-bell registered.
bool pruneList(json::Value& list, std::string_view command, Prune prune) {
  if (!list.is_array()) return false;
  json::Array kept;
  bool removed = false;
  for (json::Value element : list.elements()) {
    const Pruned pruned = prune(element, command);
    removed = removed || pruned.removed;
    if (!pruned.drop) kept.push_back(std::move(element));
  }
  if (removed) list = json::Value::MakeArray(std::move(kept));
  return removed;
}

// A Claude Code matcher group loses its handlers that run command, and goes
// when that leaves it none.
Pruned pruneGroup(json::Value& group, std::string_view command) {
  json::Value* handlers = group.Find("hooks");
  if (!handlers || !pruneList(*handlers, command, pruneHandler)) return {};
  return {true, handlers->elements().empty()};
}

// A hook that install registers: the event key and the command line.
struct Hook {
  std::string_view key;
  std::string_view command;
};

// The hooks of one agent's file, and how its event lists hold them.
struct AgentHooks {
  Hook stop;      // always registered
  Hook optional;  // registered when its event is on
  Prune prune;
};

constexpr AgentHooks kCursorHooks{{"stop", "harbor-bell hook cursor stop"},
                                  {"afterShellExecution", "harbor-bell hook cursor tool"},
                                  pruneHandler};
constexpr AgentHooks kClaudeHooks{{"Stop", "harbor-bell hook claude stop"},
                                  {"Notification", "harbor-bell hook claude idle"},
                                  pruneGroup};

// One hook that a settings file gets, when its event is on.
struct Registration : Hook {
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
error::Result<std::string> laidOut(const std::string& path, const json::Value& doc) {
  // A text that the next reading would refuse is refused; it is not built
  // beyond that bound.
  std::optional<std::string> data = json::EncodeWithin(doc, kMaxSettingsSize, 1);
  if (!data) return error::Error(path + ": file too large");
  *data += '\n';
  return std::move(*data);
}

// The file's text with the hooks registered.
error::Result<std::string> merged(const std::string& path, std::string_view old, bool exists,
                                  const AgentFile& file, bool force) {
  error::Result<json::Value> doc = parseDocument(path, old, exists, file.start);
  if (!doc.ok()) return doc.error();
  error::Result<json::Value*> hooks = hooksObject(doc.value(), path);
  if (!hooks.ok()) return hooks.error();
  for (const Registration& r : file.hooks) {
    if (r.wanted) file.add(*hooks.value(), r.key, r.command, force);
  }
  return laidOut(path, doc.value());
}

// Registers the file's hooks in the file at path, creating its directory
// first.
error::Error writeJSON(const std::string& path, const AgentFile& file, bool force) {
  if (error::Error err = fsys::MkdirAll(fsys::DirName(path), 0755)) return err;
  return fsys::UpdateFile(path, kMaxSettingsSize, [&](std::string_view old, bool exists) {
    return merged(path, old, exists, file, force);
  });
}

// The object without its members named key.
json::Value withoutMember(const json::Value& object, std::string_view key) {
  std::vector<json::Member> members = object.members();
  std::erase_if(members, [&](const json::Member& member) { return member.first == key; });
  return json::Value::MakeObject(std::move(members));
}

// The document's "hooks" object, or nullptr when it has none (missing or
// null); a "hooks" that install would refuse is refused.
error::Result<json::Value*> existingHooks(json::Value& doc, const std::string& path) {
  const json::Value* hooks = doc.Find("hooks");
  if (!hooks || hooks->is_null()) return nullptr;
  return hooksObject(doc, path);
}

// The document without the agent's hooks, and whether it held any.
struct Removal {
  json::Value doc;
  bool removed = false;
};

// Takes the agent's hooks out of the document; an event list, and "hooks"
// itself, that this leaves empty goes too.
error::Result<Removal> withoutHooks(const std::string& path, std::string_view data, bool exists,
                                    const AgentHooks& agent) {
  error::Result<json::Value> doc = parseDocument(path, data, exists, json::Value::MakeObject());
  if (!doc.ok()) return doc.error();
  error::Result<json::Value*> found = existingHooks(doc.value(), path);
  if (!found.ok()) return found.error();
  Removal removal{std::move(doc.value())};
  if (!found.value()) return removal;
  json::Value& hooks = *found.value();
  for (const Hook& hook : {agent.stop, agent.optional}) {
    json::Value* list = hooks.Find(hook.key);
    if (!list || !pruneList(*list, hook.command, agent.prune)) continue;
    removal.removed = true;
    if (list->elements().empty()) hooks = withoutMember(hooks, hook.key);
  }
  if (removal.removed && hooks.members().empty()) {
    removal.doc = withoutMember(removal.doc, "hooks");
  }
  return removal;
}

// Whether the file at path is missing or holds none of the agent's hooks.
// A file that cannot be read or is refused is left to the update, which
// looks again and gives the same error as for install. (The file is closed
// on return: an open descriptor would keep the update from leasing it.)
bool nothingToRemove(const std::string& path, const AgentHooks& agent) {
  error::Result<fsys::Snapshot> snap = fsys::ReadSnapshot(path, kMaxSettingsSize);
  if (!snap.ok()) return false;
  if (!snap.value().exists()) return true;
  error::Result<Removal> removal = withoutHooks(path, snap.value().data, true, agent);
  return removal.ok() && !removal.value().removed;
}

// Removes the agent's hooks from the file at path. A missing file, and one
// that holds none of them, is left as it is, unwritten; any other file goes
// through the update.
error::Error removeJSON(const std::string& path, const AgentHooks& agent) {
  if (nothingToRemove(path, agent)) return {};
  return fsys::UpdateFile(path, kMaxSettingsSize,
                          [&](std::string_view old, bool exists) -> error::Result<std::string> {
                            // Removed since it was looked at: not made anew.
                            if (!exists) return refuse(path, "removed while being updated");
                            error::Result<Removal> removal = withoutHooks(path, old, exists, agent);
                            if (!removal.ok()) return removal.error();
                            return laidOut(path, removal.value().doc);
                          });
}

// Whether the agent's stop hook is registered in the file at path, as
// removing it would find it; a missing file has none.
error::Result<bool> stopRegistered(const std::string& path, const AgentHooks& agent) {
  error::Result<fsys::Snapshot> snap = fsys::ReadSnapshot(path, kMaxSettingsSize);
  if (!snap.ok()) return snap.error();
  error::Result<json::Value> doc =
      parseDocument(path, snap.value().data, snap.value().exists(), json::Value::MakeObject());
  if (!doc.ok()) return doc.error();
  error::Result<json::Value*> hooks = existingHooks(doc.value(), path);
  if (!hooks.ok()) return hooks.error();
  json::Value* list = hooks.value() ? hooks.value()->Find(agent.stop.key) : nullptr;
  return list && pruneList(*list, agent.stop.command, agent.prune);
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
                    {{kCursorHooks.stop, true}, {kCursorHooks.optional, events.Tool}}},
                   force);
}

error::Error MergeClaudeSettings(const std::string& path, bool force) {
  const config::Events events = configuredEvents();
  return writeJSON(path,
                   {json::Value::MakeObject(),
                    setClaudeHook,
                    {{kClaudeHooks.stop, true}, {kClaudeHooks.optional, events.Idle}}},
                   force);
}

error::Error InstallAll(bool force) {
  if (error::Error err = config::Default().WriteDefault(config::DefaultPath())) return err;
  if (error::Error err = MergeCursorHooks(CursorHooksPath(), force)) return err;
  return MergeClaudeSettings(ClaudeSettingsPath(), force);
}

error::Error RemoveCursorHooks(const std::string& path) {
  return removeJSON(path, kCursorHooks);
}

error::Error RemoveClaudeHooks(const std::string& path) {
  return removeJSON(path, kClaudeHooks);
}

error::Error UninstallAll() {
  if (error::Error err = RemoveCursorHooks(CursorHooksPath())) return err;
  return RemoveClaudeHooks(ClaudeSettingsPath());
}

error::Result<bool> CursorStopRegistered(const std::string& path) {
  return stopRegistered(path, kCursorHooks);
}

error::Result<bool> ClaudeStopRegistered(const std::string& path) {
  return stopRegistered(path, kClaudeHooks);
}

}  // namespace install
