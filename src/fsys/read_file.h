#pragma once

#include <string>

#include "error/error.h"

// Reading a file whole.
namespace fsys {

// Reads the whole file; failures read "open PATH: ..." or "read PATH: ...".
[[nodiscard]] error::Result<std::string> ReadFile(const std::string& path);

}  // namespace fsys
