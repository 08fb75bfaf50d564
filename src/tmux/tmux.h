#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "proc/proc.h"

// tmux: the passthrough envelope and the queries about the running server.
namespace tmux {

// seq inside one DCS passthrough envelope: ESC "Ptmux;" ESC, seq unchanged,
// ESC "\". tmux forwards the content to the terminal outside it.
std::string WrapPassthrough(std::string_view seq);

// seq wrapped layers times, the first envelope innermost; seq itself when
// layers is 0 or less. The first envelope is WrapPassthrough's; each further
// one doubles every ESC of what it encloses, since each tmux on the way takes
// one ESC of every pair off as it forwards the content to the next.
std::string WrapPassthroughLayers(std::string_view seq, long layers);

// Whether a terminal name is one that tmux gives the programs in its panes:
// "tmux", "tmux-...", "screen" (tmux 3.3's default) or "screen-...". GNU
// screen's own "screen.<terminal>" names do not count.
bool NamesTmux(std::string_view term);

// Whether TMUX is set and non-empty. Never runs tmux.
bool InTmux();

// Asks the tmux server: runs tmux with args and returns its output trimmed of
// white space. Outside tmux the answer is empty and tmux is not run; a failed
// run gives the empty text with the run's error.
[[nodiscard]] error::Result<std::string> Query(std::vector<std::string> args,
                                               proc::Runner& runner = proc::System());

// The values a command may need from tmux about the agent's pane and the
// client that shows it, asked for all at once.
struct Questions {
  bool WindowName = false;      // #{window_name}
  bool ClientTTY = false;       // #{client_tty}
  bool ClientTermname = false;  // #{client_termname}
  bool PaneTTY = false;         // #{pane_tty}
  bool operator==(const Questions&) const = default;
};

// What tmux answered, each value trimmed of white space; empty for a value
// not asked for, and every value empty when the run failed.
struct Answers {
  std::string WindowName;
  std::string ClientTTY;
  std::string ClientTermname;
  std::string PaneTTY;
  bool operator==(const Answers&) const = default;
};

// Asks tmux for every value asked for in one run: display-message -p with
// one format holding them all, aimed at the pane TMUX_PANE names when it is
// set (else tmux takes its current pane). Outside tmux, or when nothing is
// asked for, tmux is not run.
Answers Ask(const Questions& questions, proc::Runner& runner = proc::System());

// The client terminal device that tmux reports ("/dev/pts/3"); empty, with
// no error, outside tmux, and empty with the run's error when tmux fails.
[[nodiscard]] error::Result<std::string> ClientTTY(proc::Runner& runner = proc::System());

// The terminal name of the client that tmux reports ("tmux-256color").
[[nodiscard]] error::Result<std::string> ClientTermname(proc::Runner& runner = proc::System());

// The terminal name that shows another tmux running outside, or empty when
// none does. Inside tmux that is the client's terminal name, asked for only
// when client_tty (the client terminal device already reported) is non-empty;
// a failed query counts as none. Outside tmux it is TERM. Never while STY is
// set: GNU screen shows tmux's envelope as text.
std::string OuterTmuxName(std::string_view client_tty, proc::Runner& runner = proc::System());

// OuterTmuxName with the client's terminal name already answered: inside
// tmux it counts only when client_tty is non-empty.
std::string OuterTmuxName(std::string_view client_tty, std::string_view client_termname);

// Whether OuterTmuxName needs the client's terminal name from tmux: inside
// tmux, and not inside GNU screen.
bool OuterTmuxNeedsTermname();

struct PassthroughStatus {
  bool enabled = false;
  std::string value;  // what tmux reported, trimmed
  // Where the value that applies is set: "pane", "window" or "global".
  std::string source = "global";
  error::Error err;
};

// Whether tmux's allow-passthrough option, as it applies to the pane that
// TMUX_PANE names (else the one tmux takes as current), is "on" or "all"
// (case-sensitive): the pane's own value, else its window's, else the global
// one. One tmux run asks all three. Outside tmux the answer is enabled with
// an empty value and tmux is not run.
[[nodiscard]] PassthroughStatus AllowPassthroughEnabled(proc::Runner& runner = proc::System());

}  // namespace tmux
