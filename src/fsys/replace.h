#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "fsys/read_file.h"

// Writing a file whole, the one way every file of the program is written:
// the data is flushed to disk before the file takes its name, so a file
// appears complete or not at all, and an existing file is replaced only while
// it is still the file that was read. UpdateFile (update.h) drives it.
namespace fsys {

// How one attempt to put new content in the place of a file ended.
enum class Written {
  kDone,
  kChanged,   // another program changed, replaced or removed the file since it was read
  kHeldOpen,  // another program has the file open for writing: a save may be under way
};

// What the caller knows besides the snapshot: that the backup beside the
// file already holds the version data was made from (an interrupted
// rewrite's, which a rewrite in place then keeps), and that a writer still
// holding the file open has been waited for long enough (a swap then goes
// on without its lease; a rewrite in place still gives kHeldOpen).
struct Known {
  bool backed_up = false;
  bool writer_waited_out = false;
};

// Replaces the file that snap was read from with data, provided that it is
// still that file with the content that was read (update.cpp's table says
// how). A new file takes the old one's owner, permission bits and extended
// attributes and is swapped in; where it could not have all the old one
// has, the old file is rewritten in place after a backup (BackupName). A new
// file gets 0644 reduced by the umask; a file the process may not write is
// refused ("open PATH: permission denied"); a character device such as
// /dev/null is written through, so that it stays what it is. On failure the
// old file is unchanged and no other name is left, or the error names the
// backup that holds the old content; errors name the target ("write PATH:
// reason").
[[nodiscard]] error::Result<Written> ReplaceSnapshot(Snapshot& snap, std::string_view data,
                                                     Known known = {});

// Creates the file at path holding data, complete or not at all, unless
// something already stands at the path (a dangling symbolic link included):
// that is never opened, followed or touched.
[[nodiscard]] error::Error CreateNewFile(const std::string& path, std::string_view data);

// The names that writing the file named base uses beside it. A temporary
// file holds complete content only (the new file before its swap, the old
// one after it); a partial one is being written where a file cannot be
// created without a name; the backup holds the old content during a
// rewrite in place.
bool IsTemporaryName(std::string_view name, std::string_view base);
bool IsPartialName(std::string_view name, std::string_view base);
std::string BackupName(std::string_view base);

}  // namespace fsys
