/*
 * Runs one agent's hook: the first word picks the handler, which gets the configuration, the event
 * and the standard streams.
 */
#include "cli/commands.h"
#include "config/config.h"
#include "hook/claude.h"
#include "hook/cursor.h"
#include "io/io.h"
#include "text/text.h"

namespace cli {

error::Error cmdHook(const Args& args) {
  if (args.size() < 2) return error::Error("usage: harbor-bell hook <cursor|claude> <event>");
  const std::string& agent = args[0];
  const std::string& event = args[1];

  // Loading comes first, so a broken file is reported even when the agent word is unknown.
  error::Result<config::Config> cfg = config::LoadDefault();
  if (!cfg.ok()) return cfg.error();
  if (agent == "claude") return hook::RunClaude(io::Stdin(), cfg.value(), event, io::Stdout());
  if (agent == "cursor") return hook::RunCursor(io::Stdin(), cfg.value(), event, io::Stdout());
  return error::Error("unknown agent " + text::Quote(agent));
}

}  // namespace cli
