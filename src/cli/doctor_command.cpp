#include "cli/commands.h"

namespace cli {

error::Error cmdDoctor() {
  return error::Error("doctor: not implemented yet");
}

}  // namespace cli
