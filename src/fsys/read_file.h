#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "error/error.h"

// Reading a file whole, without blocking on an odd file and within a bound.
namespace fsys {

// A file as it was read. The descriptor stays open, so that a replacement
// can tell afterwards whether another program changed this very file since:
// a write into it, even after the file has been renamed away, shows through
// the descriptor.
class Snapshot {
 public:
  Snapshot() = default;
  Snapshot(Snapshot&& other) noexcept;
  Snapshot& operator=(Snapshot&& other) noexcept;
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot();

  // Whether a file stood at the path; when not, the other members but the
  // paths are empty.
  bool exists() const { return exists_; }
  // A regular file, as opposed to a character device such as /dev/null.
  bool regular() const { return exists() && S_ISREG(status.st_mode); }
  // The file as read, open for reading; -1 once closed.
  int fd() const { return fd_; }
  // Closes the file early: a lease that keeps every other opener out is
  // granted only while no other descriptor of the file is open.
  void CloseFile();
  // Whether some process has the file open for writing, as a program in the
  // middle of a save does. Where that cannot be told (a file of another
  // owner, a file system without leases), false.
  bool BeingWritten() const;

  std::string path;    // as the caller named it
  std::string target;  // the file itself, once symbolic links are followed
  std::string data;
  struct stat status {};

 private:
  friend error::Result<Snapshot> ReadSnapshot(const std::string& path, size_t max_size);
  friend error::Result<std::string> ReadFile(const std::string& path, size_t max_size);
  // Opens target (the kernel following any links still in it) and reads it,
  // refusing what is neither a regular file nor a device.
  static error::Result<Snapshot> OpenAndRead(Snapshot snap, size_t max_size);
  int fd_ = -1;
  bool exists_ = false;
  int open_errno_ = 0;  // why nothing could be opened, when nothing exists
};

// Reads the file at path whole, following symbolic links, and keeps it open.
// Nothing at the path (or a dangling link) gives a snapshot that does not
// exist. The file is opened and read without blocking: anything but a
// regular file or a character device, and a terminal or a device with
// nothing to read yet, is refused ("PATH: not a regular file"), and so is a
// file of more than max_size bytes ("PATH: file too large"); /dev/null reads
// as empty. Other failures
// read "open PATH: reason" or "read PATH: reason".
[[nodiscard]] error::Result<Snapshot> ReadSnapshot(const std::string& path, size_t max_size);

// The same read for a file that must exist: its bytes, or the error
// ("open PATH: no such file or directory" when there is none).
[[nodiscard]] error::Result<std::string> ReadFile(const std::string& path, size_t max_size);

}  // namespace fsys
