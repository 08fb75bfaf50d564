#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <utility>

#include "error/error.h"

// Reading a file whole, without blocking on an odd file and within a bound.
namespace fsys {

// An open file descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }
  void reset(int fd = -1);
  int get() const { return fd_; }
  // Hands the descriptor over, for the caller to close it and see close's
  // own failure.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens an existing file without blocking (O_NONBLOCK, O_NOCTTY and
// O_CLOEXEC added to flags). A lease that another process holds on it
// refuses the open until the holder gives it back or the kernel breaks it:
// the open is tried again for that long (LeaseBreakSeconds).
int OpenExisting(const std::string& path, int flags);

// A file as it was read. The descriptor stays open, so that a replacement
// can tell afterwards whether another program changed this very file since:
// a write into it, even after the file has been renamed away, shows through
// the descriptor.
struct Snapshot {
  // Whether a file stood at the path; when not, the other members but the
  // paths are empty.
  bool exists() const { return file.get() >= 0; }
  // A regular file, as opposed to a character device such as /dev/null.
  bool regular() const { return exists() && S_ISREG(status.st_mode); }
  int fd() const { return file.get(); }
  // Whether some process has the file open for writing, as a program in the
  // middle of a save does. Where that cannot be told (a file of another
  // owner, a file system without leases), false.
  bool BeingWritten() const;

  std::string path;    // as the caller named it
  std::string target;  // the file itself, once symbolic links are followed
  std::string data;
  struct stat status {};
  Descriptor file;     // open for reading; closed early where a lease needs that
  int open_errno = 0;  // why nothing could be opened, when nothing exists
};

// Reads the file at path whole, following symbolic links, and keeps it open.
// Nothing at the path (or a dangling link) gives a snapshot that does not
// exist. The file is opened and read without blocking: anything but a
// regular file or a character device, and a terminal or a device with
// nothing to read yet, is refused ("PATH: not a regular file"), and so is a
// file of more than max_size bytes ("PATH: file too large"); /dev/null reads
// as empty. Other failures read "open PATH: reason" or "read PATH: reason".
[[nodiscard]] error::Result<Snapshot> ReadSnapshot(const std::string& path, size_t max_size);

// The same read for a file that must exist: its bytes, or the error
// ("open PATH: no such file or directory" when there is none).
[[nodiscard]] error::Result<std::string> ReadFile(const std::string& path, size_t max_size);

}  // namespace fsys
