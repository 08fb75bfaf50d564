#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "error/error.h"

// File-system plumbing: error texts in the platform's form, lexical path
// handling, and the few whole-file operations the program needs.
namespace fsys {

// The system's reason for errno, in lower case ("no such file or directory").
std::string Reason(int errnum);

// "OP PATH: reason", as every file-system failure reads.
error::Error PathError(std::string_view op, std::string_view path, int errnum);

// Lexical clean: collapses slashes, drops "." elements, resolves ".." against
// the element before it, removes a trailing slash. "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins non-empty elements with "/" and cleans the result; all empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The path without its last element, cleaned ("." for a bare name).
std::string DirName(std::string_view path);

// The environment variable, or "" when it is unset.
std::string Getenv(const char* name);

// Creates path and its missing parents with mode (reduced by the umask).
// A directory that exists is left alone; an existing non-directory on the way
// fails with "mkdir PATH: not a directory".
[[nodiscard]] error::Error MkdirAll(const std::string& path, mode_t mode);

// Reads the whole file; failures read "open PATH: ..." or "read PATH: ...".
[[nodiscard]] error::Result<std::string> ReadFile(const std::string& path);

// Writes all of data to fd in as many write calls as it takes, retrying on
// EINTR; a failure reads "write NAME: reason".
[[nodiscard]] error::Error WriteAll(int fd, std::string_view data, std::string_view name);

// While alive, holds off the signals that would end the process (hang-up,
// interrupt, quit, terminate), so that a file being written can be removed
// first; they arrive once the guard is gone. Under a file size limit a write
// fails instead of ending the process.
class SignalGuard {
 public:
  SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  ~SignalGuard();

 private:
  sigset_t old_mask_;
  struct sigaction old_xfsz_;
};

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
