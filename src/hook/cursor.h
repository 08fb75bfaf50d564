#pragma once

#include <string_view>

#include "config/config.h"
#include "error/error.h"
#include "io/io.h"
#include "proc/proc.h"

namespace hook {

// Cursor's hook: reads the payload from r and raises the notification itself
// (standard output or, inside tmux, the client's terminal). The output stream
// is not used. A switched-off event does nothing and leaves r unread. tmux
// is asked once, for everything the hook needs. Only a failed delivery is an
// error. runner serves the tmux query.
[[nodiscard]] error::Error RunCursor(io::Reader& r, const config::Config& cfg,
                                     std::string_view event, io::Writer& w,
                                     proc::Runner& runner = proc::System());

}  // namespace hook
