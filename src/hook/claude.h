#pragma once

#include <string_view>

#include "config/config.h"
#include "error/error.h"
#include "io/io.h"
#include "proc/proc.h"

namespace hook {

// Claude Code's hook: reads the payload from r and writes to w either the
// empty reply "{}\n" or, in one write, {"terminalSequence":"..."} and a line
// feed carrying the notification sequence. A switched-off event is answered
// without reading r. With claude_in_tmux "direct", inside tmux, the sequence
// goes straight to the client terminal device and the reply is the empty one
// (failing that, the usual reply). With the bell on, outside tmux the
// reply's sequence is followed by a BEL, and inside tmux a BEL goes to the
// agent's own pane terminal after the reply. tmux is asked once, for
// everything the hook needs. Only a failed write of the reply is an error.
// runner serves the tmux query.
[[nodiscard]] error::Error RunClaude(io::Reader& r, const config::Config& cfg,
                                     std::string_view event, io::Writer& w,
                                     proc::Runner& runner = proc::System());

}  // namespace hook
