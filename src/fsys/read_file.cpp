#include "fsys/read_file.h"

#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "error/errno_text.h"
#include "fsys/faults.h"

namespace fsys {
namespace {

// The kernel gives up after 40 links as well.
constexpr int kMaxLinks = 40;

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

// Should a process open the file while a lease is held, the kernel signals
// the holder: the signal is ignored meanwhile, and the opener waits only
// until the lease is given back.
struct sigaction ignoreSigio() {
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ignore, &old);
  return old;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double leaseBreakSeconds() {
  double seconds = 45;
  if (FILE* f = fopen("/proc/sys/fs/lease-break-time", "re")) {
    if (fscanf(f, "%lf", &seconds) != 1) seconds = 45;
    fclose(f);
  }
  return seconds < 4 ? 5 : seconds + 1;
}

}  // namespace

void Descriptor::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

HeldLease::HeldLease(int fd, int type) : fd_(fd), type_(type), old_sigio_(ignoreSigio()) {
  if (FaultAt(Step::kLease) != 0) {
    state_ = Lease::kUnknown;
  } else if (fcntl(fd_, F_SETLEASE, type_) == 0) {
    state_ = Lease::kGranted;
  } else {
    state_ = errno == EAGAIN ? Lease::kRefused : Lease::kUnknown;
  }
}

HeldLease::~HeldLease() {
  if (state_ == Lease::kGranted) (void)fcntl(fd_, F_SETLEASE, F_UNLCK);
  sigaction(SIGIO, &old_sigio_, nullptr);
}

bool HeldLease::Contended() const {
  // A lease being broken reports the type it is to become.
  return state_ == Lease::kGranted && fcntl(fd_, F_GETLEASE) != type_;
}

bool Snapshot::BeingWritten() const {
  return regular() && TryLease(fd(), F_RDLCK) == Lease::kRefused;
}

Wait::Wait(double seconds) : deadline_(now() + seconds) {}

bool Wait::Over() const {
  return now() >= deadline_;
}

bool Wait::Pause() {
  if (Over()) return false;
  timespec t{0, 10 * 1000 * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
  return true;
}

int OpenExisting(const std::string& path, int flags) {
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = open(path.c_str(), flags);
  for (Wait wait(leaseBreakSeconds()); fd < 0 && errno == EWOULDBLOCK && wait.Pause();) {
    fd = open(path.c_str(), flags);
  }
  return fd;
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

std::string ParentAsWritten(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseAsWritten(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

error::Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buf[PATH_MAX];
    ssize_t n = readlink(current.c_str(), buf, sizeof buf);
    if (n < 0) return error::PathError("readlink", current, errno);
    if (size_t(n) == sizeof buf) return error::PathError("readlink", current, ENAMETOOLONG);
    const std::string link(buf, size_t(n));
    const std::string dir = ParentAsWritten(current);
    current = link[0] == '/' ? link : dir.back() == '/' ? dir + link : dir + "/" + link;
  }
  return error::PathError("open", path, ELOOP);
}

}  // namespace fsys
