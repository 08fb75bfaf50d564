#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

// Replacing a file's content whole.
namespace fsys {

// The file that path names once every symbolic link on the last element has
// been followed. A dangling link resolves to the missing file it points to.
[[nodiscard]] error::Result<std::string> ResolveLinks(const std::string& path);

// Replaces the content of the file at path with data in one step: the data
// goes to a new file beside the final target (symbolic links followed), is
// flushed to disk and given the old file's permission bits and owner, then is
// renamed over the target. A link keeps pointing where it pointed; a dangling
// link gets its target created. A new file gets 0644 reduced by the umask;
// an existing file that the process may not write is refused ("open PATH:
// permission denied"), as writing it in place would be. An existing target
// that is neither a regular file nor a directory (a device) is written in
// place, so that it stays what it is.
// On failure the old file is unchanged and no temporary file remains; errors
// name the target ("write PATH: reason").
[[nodiscard]] error::Error ReplaceFile(const std::string& path, std::string_view data);

}  // namespace fsys
