#include <string>

#include "cli/commands.h"
#include "config/config.h"
#include "context/meta.h"
#include "env/env.h"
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
// terminal's name. Either is empty after a failed run.
struct Client {
  std::string tty, termname;
};

// Each answer comes on a line of its own after a word that names it, so an
// empty one still shows; tmux writes control characters of a value in its
// own escapes, so none can end a line early.
Client askClient() {
  error::Result<std::string> r = tmux::Query({"display-message", "-p", "tty #{client_tty}", ";",
                                              "display-message", "-p", "term #{client_termname}"});
  Client client;
  const std::string answer = r.value_or("");
  std::string_view lines = answer;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string value(blank == std::string_view::npos ? "" : line.substr(blank + 1));
    if (word == "tty") client.tty = value;
    if (word == "term") client.termname = value;
  }
  return client;
}

// The terminal name that shows another tmux outside, by the rule delivery
// follows: the client's terminal name when tmux named a device, TERM outside
// tmux, and none under GNU screen (STY), which shows the envelope as text.
std::string outerTmuxName(const Client& client) {
  if (!env::Get("STY").empty()) return "";
  std::string name =
      tmux::InTmux() ? (client.tty.empty() ? "" : client.termname) : env::Get("TERM");
  return tmux::NamesTmux(name) ? name : "";
}

// Names the tmux outside that notifications are wrapped for, by the rule
// that delivery follows: the setting outer_tmux, else the terminal's name.
// GNU screen outside everything names its terminal "screen" too.
std::string outerTmuxLine(std::string_view setting, const Client& client) {
  std::string why, screen;
  if (setting == "always") {
    why = "outer_tmux = \"always\"";
  } else if (setting != "never") {
    std::string name = outerTmuxName(client);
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
  Client client = askClient();
  return lines + "  client_tty=" + shown(client.tty) + "\n" + outerTmuxLine(outer_tmux, client);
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

}  // namespace

// Reports on the set-up and changes nothing. A failed write of the report
// has nowhere better to go, so it is ignored and the command succeeds.
error::Error cmdDoctor() {
  error::Result<config::Config> loaded = config::LoadDefault();
  const std::string outer_tmux = loaded.value_or(config::Config{}).Notify.OuterTmux;
  std::string report = "harbor-bell doctor\n" + tmuxLines(outer_tmux);
  report += "  config=" + shown(config::DefaultPath()) + "\n";
  report += problemLines(loaded);
  (void)io::Stdout().Write(report);
  return {};
}

}  // namespace cli
