#pragma once

#include <sys/types.h>

#include <string>

#include "error/error.h"

// Creating directories.
namespace fsys {

// Creates path and its missing parents with mode (reduced by the umask).
// A directory that exists is left alone; an existing non-directory on the way
// fails with "mkdir PATH: not a directory".
[[nodiscard]] error::Error MkdirAll(const std::string& path, mode_t mode);

// Whether a directory stands at path (symbolic links followed).
bool IsDirectory(const std::string& path);

}  // namespace fsys
