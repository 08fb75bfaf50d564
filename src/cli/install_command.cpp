#include "cli/commands.h"
#include "flags/flags.h"
#include "install/install.h"
#include "io/io.h"

namespace cli {

Outcome cmdInstall(const Args& args) {
  flags::FlagSet set("install", io::Stderr());
  const bool& all = set.Bool("all", false, "install all");
  const bool& force = set.Bool("force", false, "overwrite existing hooks");
  if (std::optional<Outcome> ended = EndedByFlags(set.Parse(args))) return *ended;
  // A bare "install" installs everything; anything else must say --all.
  if (!all && !args.empty()) return error::Error("use --all");
  return install::InstallAll(force);
}

}  // namespace cli
