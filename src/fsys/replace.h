#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "fsys/read_file.h"

// Writing a file whole, the one way every file of the program is written:
// the data is flushed to disk before the file takes its name, so a file
// appears complete or not at all, and an existing file is replaced only while
// it is still the file that was read.
namespace fsys {

// Replaces the file that snap was read from with data, provided that it is
// still that file with the content that was read and no other program has
// it open for writing; true once data is in place, false when another
// program changed or replaced the file since, or may be about to write it
// (the file is then left as that program wrote it, and the caller may read
// it again).
//
// The data goes to a new file beside the target (symbolic links followed),
// which takes the old file's owner, permission bits and extended attributes
// (ACLs among them), and is swapped with the old one in one step; the old
// file is looked at once more after the swap, and swapped back should it
// have changed or a program have begun to open it for writing meanwhile (a
// read lease on it is held across the swap). Where the new file could not
// have all the old one has (an owner the process may not give, more than
// one hard link, a directory in which no file may be created, an attribute
// that cannot be copied), the old file is rewritten in place instead, under
// a write lease that keeps other programs from opening it meanwhile (snap's
// descriptor is closed for it). A new file gets 0644 reduced by the umask;
// an existing file that the process may not write is refused ("open PATH:
// permission denied"); a character device such as /dev/null is written
// through, so that it stays what it is.
//
// On failure no temporary file remains and the old file is unchanged (one
// being rewritten in place gets its old content back as far as that goes);
// errors name the target ("write PATH: reason").
[[nodiscard]] error::Result<bool> ReplaceSnapshot(Snapshot& snap, std::string_view data);

// Creates the file at path holding data, complete or not at all, unless
// something already stands at the path (a dangling symbolic link included):
// that is never opened, followed or touched.
[[nodiscard]] error::Error CreateNewFile(const std::string& path, std::string_view data);

}  // namespace fsys
