#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "error/error.h"

// Updating a file that other programs use as well: read it whole, turn its
// content into the new content, and write that whole, losing neither this
// program's change nor another program's save. update.cpp lists every race
// and fault this handles, what handles it, and the test that shows it.
namespace fsys {

// The new content of a file, made from what it holds (exists is false when
// no file stands at the path); an error refuses the file as it is. Called
// again for each new reading, and on leftover versions of the file, whose
// new content is compared with the file's: it must give the same new
// content for the same old content.
using Change = std::function<error::Result<std::string>(std::string_view old, bool exists)>;

// Reads the file at path (symbolic links followed, at most max_size bytes),
// applies change and writes the result in its place (replace.h), until that
// succeeds without another program changing the file in between, one
// harbor-bell at a time in a directory. New content over max_size is
// refused ("PATH: file too large"). What an interrupted run left beside the
// file is removed where it holds nothing the file lacks, and otherwise
// stops the update, the file untouched ("PATH: LEFTOVER holds another
// version of this file (left by an interrupted save): compare the two and
// remove it"; for a backup, "PATH: BACKUP holds an earlier version of this
// file (left by an interrupted install): ..."), unless the file holds only
// what the interrupted rewrite of that backup leaves: then it is put back.
// The lock is waited for until the file has not changed for 10 s: "PATH:
// another harbor-bell install is running (it holds DIR)".
[[nodiscard]] error::Error UpdateFile(const std::string& path, size_t max_size,
                                      const Change& change);

}  // namespace fsys
