#include <string>

#include "cli/commands.h"
#include "config/config.h"
#include "io/io.h"
#include "proc/proc.h"
#include "text/text.h"
#include "tmux/tmux.h"

namespace cli {
namespace {

std::string passthroughLine() {
  tmux::PassthroughStatus status = tmux::AllowPassthroughEnabled();
  if (status.err) return "✗ allow-passthrough check failed: " + status.err.message() + "\n";
  if (status.enabled) return "✓ allow-passthrough=" + status.value + "\n";
  return "✗ allow-passthrough=" + text::Quote(status.value) +
         " — add to ~/.tmux.conf: set -g allow-passthrough on\n";
}

// Names the tmux outside that notifications are wrapped for, by the rule
// that delivery follows: the setting outer_tmux, else the terminal's name.
std::string outerTmuxLine(std::string_view setting, std::string_view client_tty) {
  std::string why;
  if (setting == "always") {
    why = "outer_tmux = \"always\"";
  } else if (setting != "never") {
    std::string name = tmux::OuterTmuxName(client_tty);
    if (!name.empty()) why = "client terminal " + name;
  }
  if (why.empty()) return "";
  return "! another tmux runs outside (" + why +
         "): notifications are wrapped for it; it needs allow-passthrough on, and its pane in "
         "view\n";
}

// The tmux lines of the report; tmux runs twice, one query after the other,
// and a third time when a client terminal was named and the setting leaves
// it to the terminal's name.
std::string tmuxLines(std::string_view outer_tmux) {
  if (!tmux::InTmux()) {
    return "  not in tmux (direct Ghostty mode)\n" + outerTmuxLine(outer_tmux, "");
  }
  std::string lines = "✓ running inside tmux\n" + passthroughLine();
  // A failed query is reported as an empty device, as it is sent to.
  std::string client_tty = tmux::ClientTTY().value_or("");
  return lines + "  client_tty=" + client_tty + "\n" + outerTmuxLine(outer_tmux, client_tty);
}

// What is wrong with the set-up, a line each; nothing when all is well.
// A configuration that does not load makes every hook fail; the agents run
// the hooks by the name harbor-bell, which PATH must find.
std::string problemLines(const error::Result<config::Config>& loaded) {
  std::string lines;
  if (!loaded.ok()) lines += "✗ config: " + loaded.error().message() + "\n";
  if (proc::LookPath("harbor-bell").empty()) {
    lines += "✗ harbor-bell is not on PATH: the agents cannot run its hooks\n";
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
  report += "  config=" + config::DefaultPath() + "\n";
  report += problemLines(loaded);
  (void)io::Stdout().Write(report);
  return {};
}

}  // namespace cli
