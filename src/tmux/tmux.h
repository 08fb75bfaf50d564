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
// layers is 0 or less.
std::string WrapPassthroughLayers(std::string_view seq, long layers);

// Whether TMUX is set and non-empty. Never runs tmux.
bool InTmux();

// Asks the tmux server: runs tmux with args and returns its output trimmed of
// white space. Outside tmux the answer is empty and tmux is not run; a failed
// run gives the empty text with the run's error.
[[nodiscard]] error::Result<std::string> Query(std::vector<std::string> args,
                                               proc::Runner& runner = proc::System());

// The client terminal device that tmux reports ("/dev/pts/3"); empty, with
// no error, outside tmux, and empty with the run's error when tmux fails.
[[nodiscard]] error::Result<std::string> ClientTTY(proc::Runner& runner = proc::System());

struct PassthroughStatus {
  bool enabled = false;
  std::string value;  // what tmux reported, trimmed
  error::Error err;
};

// Whether tmux's allow-passthrough option is "on" or "all" (case-sensitive).
// Outside tmux the answer is enabled with an empty value and tmux is not run.
[[nodiscard]] PassthroughStatus AllowPassthroughEnabled(proc::Runner& runner = proc::System());

}  // namespace tmux
