#pragma once

#include <string>

#include "error/error.h"

// Following symbolic links to the file they name, and splitting a path as
// written: a ".." after a symbolic link must be resolved by the kernel, not
// by lexical cleaning.
namespace fsys {

// The file that path names once every symbolic link on the last element has
// been followed. A dangling link resolves to the missing file it points to.
[[nodiscard]] error::Result<std::string> ResolveLinks(const std::string& path);

// The directory part of path as written ("." for a bare name, "/" for a
// name in the root).
std::string ParentAsWritten(const std::string& path);

// The last element of path as written.
std::string BaseAsWritten(const std::string& path);

}  // namespace fsys
