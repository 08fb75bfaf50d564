#include "fsys/environment.h"

#include <cstdlib>

namespace fsys {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace fsys
