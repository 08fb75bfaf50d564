#include "cli/commands.h"

namespace cli {

error::Error cmdHook(const Args&) {
  return error::Error("hook: not implemented yet");
}

}  // namespace cli
