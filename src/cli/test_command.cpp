#include "cli/commands.h"

namespace cli {

error::Error cmdTest() {
  return error::Error("test: not implemented yet");
}

}  // namespace cli
