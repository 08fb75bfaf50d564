#include "cli/commands.h"
#include "flags/flags.h"
#include "install/install.h"
#include "io/io.h"

namespace cli {

error::Error cmdInstall(const Args& args) {
  flags::FlagSet set("install", io::Stderr());
  const bool& all = set.Bool("all", false, "install all");
  const bool& force = set.Bool("force", false, "overwrite existing hooks");
  flags::ParseOrExit(set, args);
  // A bare "install" installs everything; anything else must say --all.
  if (!all && !args.empty()) return error::Error("use --all");
  return install::InstallAll(force);
}

}  // namespace cli
