#include "cli/commands.h"

namespace cli {

error::Error cmdInstall(const Args&) {
  return error::Error("install: not implemented yet");
}

}  // namespace cli
