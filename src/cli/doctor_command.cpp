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

// Names the tmux found outside, by the rule that delivery follows.
std::string outerTmuxLine(std::string_view client_tty) {
  std::string name = tmux::OuterTmuxName(client_tty);
  if (name.empty()) return "";
  return "! another tmux runs outside (client terminal " + name +
         "): notifications are wrapped for it; it needs allow-passthrough on, and its pane in "
         "view\n";
}

// The tmux lines of the report; tmux runs twice, one query after the other,
// and a third time when a client terminal was named, for its terminal name.
std::string tmuxLines() {
  if (!tmux::InTmux()) return "  not in tmux (direct Ghostty mode)\n" + outerTmuxLine("");
  std::string lines = "✓ running inside tmux\n" + passthroughLine();
  // A failed query is reported as an empty device, as it is sent to.
  std::string client_tty = tmux::ClientTTY().value_or("");
  return lines + "  client_tty=" + client_tty + "\n" + outerTmuxLine(client_tty);
}

// What is wrong with the set-up, a line each; nothing when all is well.
// A configuration that does not load makes every hook fail; the agents run
// the hooks by the name harbor-bell, which PATH must find.
std::string problemLines() {
  std::string lines;
  error::Result<config::Config> loaded = config::LoadDefault();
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
  std::string report = "harbor-bell doctor\n" + tmuxLines();
  report += "  config=" + config::DefaultPath() + "\n";
  report += problemLines();
  (void)io::Stdout().Write(report);
  return {};
}

}  // namespace cli
