/*
 * Reads an environment variable; callers cannot tell unset from empty.
 */
#include "env/env.h"

#include <cstdlib>

namespace env {

std::string Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace env
