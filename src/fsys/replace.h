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

// What the caller knows besides the snapshot.
struct Known {
  // The backup beside the file already holds the version that data was made
  // from (left by an interrupted rewrite): a rewrite in place keeps it.
  bool backed_up = false;
  // A writer that has the file open has been waited for long enough: a swap
  // goes on without its lease (its look decides), a rewrite in place still
  // gives kHeldOpen.
  bool writer_waited_out = false;
};

// Replaces the file that snap was read from with data, provided that it is
// still that file with the content that was read.
//
// The data goes to a new file beside the target (symbolic links followed),
// which takes the old file's owner, permission bits and extended attributes
// (ACLs among them), and is swapped with the old one in one step; the old
// file is looked at once more after the swap, and swapped back should it
// have changed or a program have begun to open it for writing meanwhile (a
// read lease on it is held across the swap). Without RENAME_EXCHANGE the
// look comes just before a plain rename, which is all that file system
// allows. Where the new file could not have all the old one has (an owner
// the process may not give, more than one hard link, a directory in which
// no file may be created, an attribute that cannot be copied, a mount point),
// the old file is rewritten in place instead: its complete content is first
// saved to a backup beside it (BackupName), the space for the new content
// is reserved, the new bytes are written over the old from the start and
// the file is cut to their length only then; the backup goes once the file
// is read back holding the new content, or after a failure the old content
// again. A write lease keeps other programs from opening the file meanwhile
// where one can be had. A new file gets 0644 reduced by the umask; an
// existing file that the process may not write is refused ("open PATH:
// permission denied"); a character device such as /dev/null is written
// through, so that it stays what it is.
//
// On failure no temporary file remains and the old file is unchanged, or
// the error names the backup that holds its old content; errors name the
// target ("write PATH: reason").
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

// Whether the file at fd holds exactly data, compared a piece at a time.
bool Holds(int fd, std::string_view data);

}  // namespace fsys
