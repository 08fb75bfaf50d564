/*
 * Collects the agent, directory, event and tmux window name into a Meta and turns a title template
 * into text. The MetaFromEnv overloads funnel into the one that takes tmux answers, which reads
 * the environment on every call and starts no process. Context is stored as tmux gave it; the
 * fallbacks and the cleaning are applied when Render runs, so a Meta may still hold control
 * characters.
 */
#include "context/meta.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "env/env.h"
#include "text/text.h"
#include "tmux/tmux.h"

namespace context {

namespace {

std::string envOr(const char* name, std::string_view fallback) {
  std::string value = env::Get(name);
  return value.empty() ? std::string(fallback) : value;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string systemWorkingDirectory() {
  std::string buf(256, '\0');
  // getcwd fails with ERANGE when the path and its terminator do not fit, so the buffer doubles
  // (256, 512, ...) until they do. Another error, such as that of a removed directory, gives an
  // empty string.
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  // Linux can report a directory outside the current root with an "(unreachable)" prefix, which is
  // no absolute path.
  return buf.starts_with('/') ? buf : "";
}

// The last element of a non-empty path: trailing slashes dropped, then
// everything up to the last remaining slash; all slashes give "/".
std::string lastElement(std::string_view path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  path = path.substr(0, end + 1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  // Inserted text is not searched again, because start moves past the match in s. from must not be
  // empty: an empty match would never advance.
  for (size_t at; (at = s.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(s, start, at - start).append(to);
  }
  if (start == 0) return;
  out.append(s, start);
  s = std::move(out);
}

}  // namespace

std::string WorkingDirectory() {
  struct stat dot;
  if (stat(".", &dot) != 0) return "";
  std::string pwd = env::Get("PWD");
  struct stat named;
  // PWD can keep symlinks that getcwd resolves; comparing device and inode rejects a stale value.
  if (pwd.starts_with('/') && stat(pwd.c_str(), &named) == 0 && sameFile(dot, named)) return pwd;
  return systemWorkingDirectory();
}

std::string TmuxWindowName(proc::Runner& runner) {
  return tmux::Ask({.WindowName = true}, runner).WindowName;
}

std::string TmuxWindowName() {
  return TmuxWindowName(proc::System());
}

Meta MetaFromEnv(std::string_view agent, std::string_view event, proc::Runner& runner) {
  return MetaFromEnv(agent, event, tmux::Ask({.WindowName = true}, runner));
}

Meta MetaFromEnv(std::string_view agent, std::string_view event, const tmux::Answers& answers) {
  std::string cwd = env::Get("HARBOR_BELL_CWD");
  if (cwd.empty()) cwd = WorkingDirectory();
  Meta m;
  // The agent name may come from a project's own agent settings, so it is
  // made as safe for the terminal as the context text.
  std::string agent_env = env::Get("HARBOR_BELL_AGENT");
  m.Agent = agent_env.empty() ? std::string(agent) : SanitizeContext(agent_env);
  m.CWD = std::move(cwd);
  m.Event = envOr("HARBOR_BELL_EVENT", event);
  m.Context = answers.WindowName;
  return m;
}

Meta MetaFromEnv(std::string_view agent, std::string_view event) {
  return MetaFromEnv(agent, event, proc::System());
}

std::string Meta::ResolveContext(std::string_view window) const {
  if (!window.empty()) return std::string(window);
  if (!Context.empty()) return Context;
  std::string cwd = CWD.empty() ? WorkingDirectory() : CWD;
  if (!cwd.empty()) return lastElement(cwd);
  return "unknown";
}

std::string SanitizeContext(std::string_view context_text) {
  std::string out;
  out.reserve(context_text.size());
  while (!context_text.empty()) {
    text::Rune r = text::DecodeRune(context_text);
    // Width 1 tells a bad byte from a well-formed U+FFFD, which takes three bytes and is kept.
    bool invalid = r.code == text::kInvalid && r.width == 1;
    if (invalid || text::IsControl(r.code)) {
      out += '?';
    } else {
      out.append(context_text.substr(0, r.width));
    }
    context_text.remove_prefix(r.width);
  }
  return out;
}

std::string Render(std::string_view tmpl, const Meta& m) {
  std::string ctx = SanitizeContext(m.ResolveContext(m.Context));
  std::string out(tmpl);
  // The agent goes first, so a "{context}" inside its name is expanded too, while an "{agent}"
  // inside the context text stays as it is.
  replaceAll(out, "{agent}", m.Agent);
  replaceAll(out, "{context}", ctx);
  return out;
}

}  // namespace context
