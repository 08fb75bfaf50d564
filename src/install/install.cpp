#include "install/install.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>

#include "config/config.h"
#include "env/env.h"
#include "fsys/directories.h"
#include "fsys/paths.h"
#include "fsys/read_file.h"
#include "fsys/replace.h"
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
// How often the file is read, merged and written again when another program
// changed it in the meantime, before the install gives up on it.
constexpr int kAttempts = 5;
// How often, and after what pause, a file that reads as empty or broken is
// looked at again while another program may be in the middle of saving it.
constexpr int kLooks = 10;
constexpr long kLookPauseMicros = 20000;
// A save is taken to be under way within this long of the file's last change.
constexpr time_t kRecentSeconds = 2;

error::Error refuse(const std::string& path, std::string_view what) {
  return error::Error(path + ": " + std::string(what));
}

void pauseMicros(long micros) {
  timespec t{micros / 1000000, (micros % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The starting document with the file's members laid over it. A file that
// is not a JSON object is refused rather than replaced by the start.
error::Result<json::Value> parseDocument(const fsys::Snapshot& snap, json::Value start) {
  if (!snap.exists() || json::IsBlank(snap.data)) return start;
  error::Result<json::Value> file = json::Parse(snap.data);
  if (json::IsTooDeep(file.error())) return refuse(snap.path, file.error().cause().message());
  if (!file.ok()) return refuse(snap.path, "invalid JSON: " + file.error().message());
  if (!file.value().is_object()) {
    return refuse(snap.path, "top-level value is not an object");
  }
  // Only the starting members the file lacks need adding (of a key the file
  // holds twice, the later member counts); setting each of the file's
  // members one by one would cost time quadratic in their number.
  for (auto& [name, value] : start.members()) {
    if (!file.value().Find(name)) file.value().Set(name, std::move(value));
  }
  return std::move(file.value());
}

// A reading of the file: the snapshot, and the document made of it or why
// there is none.
struct Reading {
  fsys::Snapshot snap;
  error::Result<json::Value> doc;
};

Reading readOnce(const std::string& path, const json::Value& start) {
  error::Result<fsys::Snapshot> snap = fsys::ReadSnapshot(path, kMaxSettingsSize);
  if (!snap.ok()) return {fsys::Snapshot(), snap.error()};
  error::Result<json::Value> doc = parseDocument(snap.value(), start);
  return {std::move(snap.value()), std::move(doc)};
}

// Whether the file reads as if another program were in the middle of saving
// it: empty or refused, and either open for writing elsewhere or changed a
// moment ago.
bool mayBeMidSave(const Reading& r) {
  if (!r.snap.regular() || (r.doc.ok() && !json::IsBlank(r.snap.data))) return false;
  if (r.snap.BeingWritten()) return true;
  return time(nullptr) - r.snap.status.st_mtim.tv_sec <= kRecentSeconds;
}

// The file as read once it has settled: a file that may be mid-save is read
// again after a pause, until it reads the same twice.
Reading readSettled(const std::string& path, const json::Value& start) {
  Reading r = readOnce(path, start);
  for (int look = 0; look < kLooks && mayBeMidSave(r); ++look) {
    pauseMicros(kLookPauseMicros);
    Reading again = readOnce(path, start);
    const bool same = again.snap.regular() && again.snap.status.st_ino == r.snap.status.st_ino &&
                      again.snap.data == r.snap.data && !again.snap.BeingWritten();
    r = std::move(again);
    if (same) break;
  }
  return r;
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

// Writes the document over the file that read was taken of, creating its
// directory first; false when another program changed the file since.
error::Result<bool> writeJSON(fsys::Snapshot& read, const json::Value& doc) {
  if (error::Error err = fsys::MkdirAll(fsys::DirName(read.path), 0755)) return err;
  std::string data = json::Encode(doc);
  data += '\n';
  return fsys::ReplaceSnapshot(read, data);
}

unsigned randomBelow(unsigned bound) {
  unsigned bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) bits = unsigned(getpid());
  return bits % bound;
}

// Changes the document read from path and writes it back whole; when another
// program changed the file in the meantime, reads, changes and writes again,
// and gives up on a file that keeps changing, leaving it as that program
// wrote it.
error::Error updateFile(const std::string& path, json::Value start,
                        const std::function<error::Error(json::Value&)>& change) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Reading r = readSettled(path, start);
    if (!r.doc.ok()) return r.doc.error();
    if (error::Error err = change(r.doc.value())) return err;
    error::Result<bool> written = writeJSON(r.snap, r.doc.value());
    if (!written.ok()) return written.error();
    if (written.value()) return {};
    // Two installs racing each other must not stay in step.
    pauseMicros(long(1000 + randomBelow(4000)) * (attempt + 1));
  }
  return refuse(path, "changed by another program while being updated");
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
  return updateFile(path, std::move(start), [&](json::Value& doc) {
    error::Result<json::Value*> hooks = hooksObject(doc, path);
    if (!hooks.ok()) return hooks.error();
    addHook(*hooks.value(), "stop", "harbor-bell hook cursor stop", force);
    if (events.Tool) {
      addHook(*hooks.value(), "afterShellExecution", "harbor-bell hook cursor tool", force);
    }
    return error::Error();
  });
}

error::Error MergeClaudeSettings(const std::string& path, bool force) {
  const config::Events events = configuredEvents();
  return updateFile(path, json::Value::MakeObject(), [&](json::Value& doc) {
    error::Result<json::Value*> hooks = hooksObject(doc, path);
    if (!hooks.ok()) return hooks.error();
    setClaudeHook(*hooks.value(), "Stop", "harbor-bell hook claude stop", force);
    if (events.Idle) {
      setClaudeHook(*hooks.value(), "Notification", "harbor-bell hook claude idle", force);
    }
    return error::Error();
  });
}

error::Error InstallAll(bool force) {
  if (error::Error err = config::Default().WriteDefault(config::DefaultPath())) return err;
  if (error::Error err = MergeCursorHooks(CursorHooksPath(), force)) return err;
  return MergeClaudeSettings(ClaudeSettingsPath(), force);
}

}  // namespace install
