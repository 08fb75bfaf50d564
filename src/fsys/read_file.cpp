#include "fsys/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error/errno_text.h"
#include "fsys/lease.h"
#include "fsys/links.h"

namespace fsys {
namespace {

error::Error refuse(const std::string& path, const char* what) {
  return error::Error(path + ": " + what);
}

// Reads to the end, or to one byte past max_size (a device such as
// /dev/zero has no end).
error::Error readAll(int fd, size_t max_size, const std::string& path, std::string& data) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Only a device reads so: one that has nothing to give yet, and might
    // never have, is no file to be read whole.
    if (n < 0 && errno == EAGAIN) return refuse(path, "not a regular file");
    if (n < 0) return error::PathError("read", path, errno);
    if (n == 0) return {};
    if (data.size() + size_t(n) > max_size) return refuse(path, "file too large");
    data.append(buf, size_t(n));
  }
}

// Opens snap.target (the kernel following any links still in it) and reads
// it, refusing what is neither a regular file nor a device.
error::Result<Snapshot> openAndRead(Snapshot snap, size_t max_size) {
  const std::string& path = snap.path;
  // Non-blocking, so that a FIFO opens at once and can be refused.
  snap.file.reset(OpenExisting(snap.target, O_RDONLY));
  if (!snap.exists()) {
    if (errno != ENOENT && errno != ENOTDIR) return error::PathError("open", path, errno);
    snap.open_errno = errno;
    return snap;
  }
  if (fstat(snap.fd(), &snap.status) != 0) return error::PathError("stat", path, errno);
  if (S_ISCHR(snap.status.st_mode)) {
    // A device is read without blocking; a terminal is no file at all.
    if (isatty(snap.fd())) return refuse(path, "not a regular file");
  } else if (!S_ISREG(snap.status.st_mode)) {
    return refuse(path, "not a regular file");
  } else if (size_t(snap.status.st_size) > max_size) {
    return refuse(path, "file too large");
  }
  if (error::Error err = readAll(snap.fd(), max_size, path, snap.data)) return err;
  return snap;
}

}  // namespace

void Descriptor::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OpenExisting(const std::string& path, int flags) {
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  for (Wait wait(LeaseBreakSeconds()); fd < 0 && errno == EWOULDBLOCK && wait.Pause();) {
    fd = open(path.c_str(), flags);
  }
  return fd;
}

bool Snapshot::BeingWritten() const {
  return regular() && TryLease(fd(), F_RDLCK) == Lease::kRefused;
}

error::Result<Snapshot> ReadSnapshot(const std::string& path, size_t max_size) {
  Snapshot snap;
  snap.path = path;
  // The file that a replacement must take the place of, at the end of any
  // chain of links, so that the links themselves are kept.
  error::Result<std::string> target = ResolveLinks(path);
  if (!target.ok()) return target.error();
  snap.target = std::move(target.value());
  return openAndRead(std::move(snap), max_size);
}

error::Result<std::string> ReadFile(const std::string& path, size_t max_size) {
  // Nothing is replaced here, so the kernel follows the links.
  Snapshot whole;
  whole.path = whole.target = path;
  error::Result<Snapshot> snap = openAndRead(std::move(whole), max_size);
  if (!snap.ok()) return snap.error();
  if (!snap.value().exists()) return error::PathError("open", path, snap.value().open_errno);
  return std::move(snap.value().data);
}

}  // namespace fsys
