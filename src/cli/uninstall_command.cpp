#include "cli/commands.h"
#include "flags/flags.h"
#include "install/install.h"
#include "io/io.h"

namespace cli {

Outcome cmdUninstall(const Args& args) {
  flags::FlagSet set("uninstall", io::Stderr());
  if (std::optional<Outcome> ended = EndedByFlags(set.Parse(args))) return *ended;
  // Removing takes no word: one that names an agent would be ignored while
  // both files lose their hooks.
  if (!set.Rest().empty()) return error::Error("usage: harbor-bell uninstall");
  return install::UninstallAll();
}

}  // namespace cli
