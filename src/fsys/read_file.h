#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <utility>

#include "error/error.h"

// Reading a file whole, without blocking on an odd file and within a bound;
// following its symbolic links; telling whether other processes have it
// open, through a lease (a read lease is refused while any process has the
// file open for writing, a write lease while any has it open at all).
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

enum class Lease {
  kGranted,
  kRefused,
  kUnknown,  // no lease to be had here (a file of another owner, a file system without leases)
};

// A lease of type (F_RDLCK on a file opened read-only, F_WRLCK on one no
// other descriptor has open) held while alive. A process it keeps out (one
// opening the file for writing, or for a write lease at all) waits in the
// kernel until it is given back; Contended() shows that one came.
class HeldLease {
 public:
  HeldLease(int fd, int type);
  HeldLease(const HeldLease&) = delete;
  HeldLease& operator=(const HeldLease&) = delete;
  ~HeldLease();
  Lease state() const { return state_; }
  bool Contended() const;

 private:
  int fd_;
  int type_;
  Lease state_;
  struct sigaction old_sigio_;
};

// Tries a lease of type on fd and gives it back.
inline Lease TryLease(int fd, int type) {
  return HeldLease(fd, type).state();
}

// A wait of at most a number of seconds, in pauses of 10 ms.
class Wait {
 public:
  explicit Wait(double seconds);
  // Pauses before the next look; false once the time is up.
  bool Pause();
  bool Over() const;

 private:
  double deadline_;
};

// Opens an existing file without blocking (O_NONBLOCK, O_NOCTTY, O_CLOEXEC
// added). Another process's lease refuses the open until given back or
// broken: it is tried again for the kernel's lease-break time (45 s by
// default) and a second, at least 5 s.
int OpenExisting(const std::string& path, int flags);

// A file as it was read, kept open: a write into this very file, even once
// renamed away, shows through the descriptor.
struct Snapshot {
  // Whether a file stood at the path; when not, only the paths are set.
  bool exists() const { return file.get() >= 0; }
  // A regular file, as opposed to a character device such as /dev/null.
  bool regular() const { return exists() && S_ISREG(status.st_mode); }
  int fd() const { return file.get(); }
  // Whether some process has the file open for writing, as a program in the
  // middle of a save does; false where leases cannot tell.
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
// exist. Anything but a regular file or a character device, and a terminal
// or a device with nothing to read yet, is refused ("PATH: not a regular
// file"), and so is a file of more than max_size bytes ("PATH: file too
// large"); /dev/null reads as empty. Other failures read "open PATH:
// reason" or "read PATH: reason".
[[nodiscard]] error::Result<Snapshot> ReadSnapshot(const std::string& path, size_t max_size);

// The same read for a file that must exist: its bytes, or the error
// ("open PATH: no such file or directory" when there is none).
[[nodiscard]] error::Result<std::string> ReadFile(const std::string& path, size_t max_size);

// The file that path names once every symbolic link on the last element has
// been followed (a dangling link: the missing file it points to); a ".."
// after a link is left to the kernel, not to lexical cleaning.
[[nodiscard]] error::Result<std::string> ResolveLinks(const std::string& path);

// The directory part of path as written ("." for a bare name, "/" for a
// name in the root), and its last element.
std::string ParentAsWritten(const std::string& path);
std::string BaseAsWritten(const std::string& path);

}  // namespace fsys
