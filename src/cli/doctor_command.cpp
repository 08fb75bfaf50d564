#include <string>

#include "cli/commands.h"
#include "config/config.h"
#include "context/meta.h"
#include "fsys/directories.h"
#include "fsys/paths.h"
#include "install/install.h"
#include "io/io.h"
#include "proc/proc.h"
#include "text/text.h"
#include "tmux/tmux.h"

namespace cli {
namespace {

// A value from outside (TERM, what tmux answered, a path) as the report shows
// it: cleaned as the context text is, so that no control byte reaches the
// screen.
std::string shown(std::string_view value) {
  return context::SanitizeContext(value);
}

// The hint for a value that is off names the place that sets it.
std::string passthroughLine() {
  tmux::PassthroughStatus status = tmux::AllowPassthroughEnabled();
  if (status.err) return "✗ allow-passthrough check failed: " + shown(status.err.message()) + "\n";
  const std::string where = status.source == "global" ? "" : " (set on this " + status.source + ")";
  if (status.enabled) return "✓ allow-passthrough=" + shown(status.value) + where + "\n";
  if (status.source == "global") {
    return "✗ allow-passthrough=" + text::Quote(status.value) +
           " — add to ~/.tmux.conf: set -g allow-passthrough on\n";
  }
  const std::string flag = status.source == "pane" ? "-p" : "-w";
  return "✗ allow-passthrough=" + text::Quote(status.value) + where + " — run in it: tmux set " +
         flag + " allow-passthrough on\n";
}

// What tmux reports of its client, in one run: the terminal device and the
// terminal's name. Both are empty after a failed run.
tmux::Answers askClient() {
  return tmux::Ask({.ClientTTY = true, .ClientTermname = true});
}

// Names the tmux outside that notifications are wrapped for, by the rule
// that delivery follows: the setting outer_tmux, else the terminal's name.
// GNU screen outside everything names its terminal "screen" too.
std::string outerTmuxLine(std::string_view setting, const tmux::Answers& client) {
  std::string why, screen;
  if (setting == "always") {
    why = "outer_tmux = \"always\"";
  } else if (setting != "never") {
    std::string name = tmux::OuterTmuxName(client.ClientTTY, client.ClientTermname);
    if (!name.empty()) why = "client terminal " + shown(name);
    if (name.starts_with("screen")) {
      screen = ". GNU screen uses this name too: under screen, set outer_tmux = \"never\"";
    }
  }
  if (why.empty()) return "";
  return "! another tmux runs outside (" + why +
         "): notifications are wrapped for it; it needs allow-passthrough on, and its pane in "
         "view" +
         screen + "\n";
}

// The tmux lines of the report. Inside tmux, tmux runs twice: once for the
// option, once for what it knows of its client.
std::string tmuxLines(std::string_view outer_tmux) {
  if (!tmux::InTmux()) {
    return "  not in tmux (direct Ghostty mode)\n" + outerTmuxLine(outer_tmux, {});
  }
  std::string lines = "✓ running inside tmux\n" + passthroughLine();
  // A failed query is reported as an empty device, as it is sent to.
  tmux::Answers client = askClient();
  return lines + "  client_tty=" + shown(client.ClientTTY) + "\n" +
         outerTmuxLine(outer_tmux, client);
}

// What is wrong with the set-up, a line each; nothing when all is well.
// A configuration that does not load makes every hook fail; the agents run
// the hooks by the name harbor-bell, which PATH must find. A fault in the
// file's text is named with the file, as a file-system error already is.
std::string problemLines(const error::Result<config::Config>& loaded) {
  std::string lines;
  if (!loaded.ok()) {
    std::string message = loaded.error().message();
    if (message.starts_with("toml: ")) message = config::DefaultPath() + ": " + message;
    lines += "✗ config: " + shown(message) + "\n";
  }
  if (proc::LookPath("harbor-bell").empty()) {
    lines += "✗ harbor-bell is not on PATH: the agents cannot run its hooks\n";
  }
  return lines;
}

// The reason in an error about the file at path, without the path: the
// report names the file before it.
std::string_view reasonAbout(std::string_view message, const std::string& path) {
  const std::string named = path + ": ";
  const size_t at = message.find(named);
  if (at == std::string_view::npos) return message;
  // "PATH: reason", or a system call's "OP PATH: reason".
  const std::string_view op = message.substr(0, at);
  if (!op.empty() && op.find(' ') != op.size() - 1) return message;
  return message.substr(at + named.size());
}

// A line for each agent used here (its directory exists) whose file would
// not have it run harbor-bell's stop hook; nothing when all are registered.
std::string agentLines() {
  const struct {
    std::string_view name;
    std::string path;
    error::Result<bool> (*registered)(const std::string& path);
  } agents[] = {
      {"Claude Code", install::ClaudeSettingsPath(), install::ClaudeStopRegistered},
      {"Cursor", install::CursorHooksPath(), install::CursorStopRegistered},
  };
  std::string lines;
  for (const auto& agent : agents) {
    if (!fsys::IsDirectory(fsys::DirName(agent.path))) continue;
    const std::string name(agent.name);
    error::Result<bool> registered = agent.registered(agent.path);
    if (!registered.ok()) {
      lines += "✗ " + name + ": " + shown(agent.path) + ": " +
               shown(reasonAbout(registered.error().message(), agent.path)) + "\n";
    } else if (!registered.value()) {
      lines += "! " + name + ": harbor-bell is not registered in " + shown(agent.path) +
               " (harbor-bell install registers it)\n";
    }
  }
  return lines;
}

}  // namespace

// Reports on the set-up and changes nothing. A failed write of the report
// has nowhere better to go, so it is ignored and the command succeeds.
error::Error cmdDoctor() {
  error::Result<config::Config> loaded = config::LoadDefault();
  const std::string outer_tmux = loaded.value_or(config::Config{}).Notify.OuterTmux;
  std::string report = "harbor-bell doctor\n" + tmuxLines(outer_tmux);
  report += "  config=" + shown(config::DefaultPath()) + "\n";
  report += problemLines(loaded);
  report += agentLines();
  (void)io::Stdout().Write(report);
  return {};
}

}  // namespace cli
