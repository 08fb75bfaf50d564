#include "cli/commands.h"

namespace cli {

error::Error cmdSend(const Args&) {
  return error::Error("send: not implemented yet");
}

}  // namespace cli
