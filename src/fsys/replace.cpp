#include "fsys/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "error/errno_text.h"
#include "fsys/lease.h"
#include "fsys/links.h"
#include "fsys/signal_guard.h"
#include "io/io.h"
#include "text/text.h"

namespace fsys {
namespace {

constexpr int kMaxTempAttempts = 100;
constexpr size_t kTempDigits = 12;

uint64_t randomBits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ uint64_t(getpid()) << 32;
}

std::string tempName(const std::string& base) {
  std::string name = "." + base + ".tmp-";
  uint64_t bits = randomBits();
  for (size_t i = 0; i < kTempDigits; ++i, bits >>= 4) name += text::HexDigit(unsigned(bits));
  return name;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Hands the descriptor over, for the caller to close it and see close's
  // own failure.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The directory a file is written in, with the file's name there.
struct Place {
  std::string dir_path;
  std::string base;
  std::string target;  // for error texts
  Descriptor dir;
};

// How a failure to create a file reads: "create temporary file in DIR" when
// a file is replaced, "open PATH" when a new one is created.
struct CreateError {
  std::string_view op;
  bool names_directory;
  error::Error Of(const Place& place, int errnum) const {
    return error::PathError(op, names_directory ? place.dir_path : place.target, errnum);
  }
};
constexpr CreateError kTempError{"create temporary file in", true};
constexpr CreateError kOpenError{"open", false};

error::Error openPlace(const std::string& target, Place& place, const CreateError& failure) {
  place.dir_path = ParentAsWritten(target);
  place.base = BaseAsWritten(target);
  place.target = target;
  int fd = open(place.dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure.Of(place, errno);
  place.dir.reset(fd);
  return {};
}

// A new file in the directory of its final name. Where the file system
// allows it, the file has no name until it is complete (a kill leaves
// nothing behind); elsewhere it has a hidden temporary name from the start.
// Whatever name it has is removed again unless the file was moved into
// place.
class NewFile {
 public:
  explicit NewFile(const Place& place) : place_(place) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (!name_.empty()) unlinkat(place_.dir.get(), name_.c_str(), 0);
  }

  // Creates the file; errno is kept for the caller to judge.
  bool Create(mode_t mode) {
    // An unnamed file gets its name through /proc/self/fd; without /proc it
    // could not get one.
    if (access("/proc/self/fd", X_OK) == 0) {
      int fd = open(place_.dir_path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_.reset(fd);
        return true;
      }
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
      std::string name = tempName(place_.base);
      int fd =
          openat(place_.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_.reset(fd);
        name_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Gives a file without a name a hidden temporary one.
  error::Error Name() {
    if (!name_.empty()) return {};
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
      std::string name = tempName(place_.base);
      if (linkUnnamed(name) == 0) {
        name_ = std::move(name);
        return {};
      }
      if (errno != EEXIST) break;
    }
    return error::PathError("create temporary file in", place_.dir_path, errno);
  }

  // Links a file without a name at the final name, never replacing what
  // stands there; a named one is renamed there in the same manner.
  int LinkAtFinalName() {
    const int dir = place_.dir.get();
    if (name_.empty()) return linkUnnamed(place_.base);
    if (renameat2(dir, name_.c_str(), dir, place_.base.c_str(), RENAME_NOREPLACE) == 0) {
      name_.clear();
      return 0;
    }
    if (errno != EINVAL) return -1;
    // Without the flag: a hard link fails just as well on an existing name.
    if (linkat(dir, name_.c_str(), dir, place_.base.c_str(), 0) != 0) return -1;
    return 0;
  }

  // The name no longer belongs to this file (it was moved into place).
  void Disown() { name_.clear(); }
  // Removes the temporary name now, whatever file it names by then.
  void RemoveName() {
    if (!name_.empty()) unlinkat(place_.dir.get(), name_.c_str(), 0);
    name_.clear();
  }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  error::Error Close() {
    if (close(fd_.release()) != 0) return error::PathError("close", place_.target, errno);
    return {};
  }

 private:
  int linkUnnamed(const std::string& name) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.get());
    return linkat(AT_FDCWD, proc, place_.dir.get(), name.c_str(), AT_SYMLINK_FOLLOW);
  }

  const Place& place_;
  Descriptor fd_;
  std::string name_;
};

// Makes a rename or link itself durable. The file is already in place, so a
// failure here changes nothing the caller could act on and is not reported.
void syncDirectory(const Place& place) {
  Descriptor dir(open(place.dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)fsync(dir.get());
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file read for snap still holds what was read. A write into it
// shows through the descriptor even after the file has lost its name.
// The file is looked at through fd, which may be the snapshot's own.
bool unchangedSince(int fd, const Snapshot& snap) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  if (now.st_size != snap.status.st_size || now.st_mtim.tv_sec != snap.status.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != snap.status.st_mtim.tv_nsec) {
    return false;
  }
  std::string data(snap.data.size() + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = pread(fd, data.data() + got, data.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += size_t(n);
  }
  return got == snap.data.size() && data.compare(0, got, snap.data) == 0;
}

bool isTempName(const std::string& name, const std::string& base) {
  const std::string prefix = "." + base + ".tmp-";
  if (name.size() != prefix.size() + kTempDigits || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Removes the temporary files that a killed run left beside the target. A
// temporary file has a name only for the instant of the swap, but a kill can
// fall into that instant. One that another run is still using is open there
// (no write lease is granted then), and stays.
void removeLeftovers(const Place& place) {
  int fd = open(place.dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!isTempName(name, place.base)) continue;
    Descriptor file(
        openat(place.dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (TryLease(file.get(), F_WRLCK) == Lease::kGranted)
      unlinkat(place.dir.get(), name.c_str(), 0);
  }
  closedir(dir);
}

// Whether the name in place is still the file of snap, as it was read, with
// no program that may write it yet (lease held since before the name could
// have changed).
bool stillInPlace(const Place& place, const std::string& name, const Snapshot& snap,
                  const HeldLease& lease) {
  struct stat st;
  return fstatat(place.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(st, snap.status) && unchangedSince(snap.fd(), snap) && !lease.Contended();
}

// The extended attributes of a file (ACLs among them), by name.
bool listAttributes(int fd, std::vector<std::string>& names) {
  ssize_t size = flistxattr(fd, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;  // a file system without them has none
  std::string list(size_t(size), '\0');
  size = flistxattr(fd, list.data(), list.size());
  if (size < 0) return false;
  for (size_t at = 0; at < size_t(size);) {
    std::string name(list.c_str() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return true;
}

bool copyAttribute(int from, int to, const std::string& name) {
  ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
  if (size < 0) return false;
  std::string value(size_t(size), '\0');
  size = fgetxattr(from, name.c_str(), value.data(), value.size());
  return size >= 0 && fsetxattr(to, name.c_str(), value.data(), size_t(size), 0) == 0;
}

// Gives the new file everything of the old one but its content: owner,
// permission bits, extended attributes, and none it did not have (a default
// ACL of the directory, say). False when any of it cannot be given.
bool takeOver(int fd, const Snapshot& snap) {
  const struct stat& old = snap.status;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) return false;
  if (fchmod(fd, old.st_mode & 07777) != 0) return false;
  std::vector<std::string> wanted, present;
  if (!listAttributes(snap.fd(), wanted) || !listAttributes(fd, present)) return false;
  for (const std::string& name : present) {
    bool keep = false;
    for (const std::string& w : wanted) keep = keep || w == name;
    if (!keep && fremovexattr(fd, name.c_str()) != 0) return false;
  }
  for (const std::string& name : wanted) {
    if (!copyAttribute(snap.fd(), fd, name)) return false;
  }
  return true;
}

// Puts the old content back after a failed rewrite, as far as it goes.
void putBack(int fd, const std::string& old, const std::string& target) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return;
  (void)io::WriteAll(fd, old, target);
}

// Truncates, writes and flushes the file open at fd under a write lease,
// provided that it is still as read for snap. The lease is granted only
// while no other process has the file open, and keeps every other opener
// waiting until the rewrite is done: a program saving the file meanwhile
// saves after it, never into the middle of it.
error::Result<bool> rewriteLeased(int fd, const Snapshot& snap, std::string_view data) {
  HeldLease lease(fd, F_WRLCK);
  if (lease.state() == Lease::kRefused || !unchangedSince(fd, snap)) return false;
  if (ftruncate(fd, 0) != 0) return error::PathError("truncate", snap.target, errno);
  if (error::Error err = io::WriteAll(fd, data, snap.target)) {
    putBack(fd, snap.data, snap.target);
    return err;
  }
  if (fsync(fd) != 0) return error::PathError("sync", snap.target, errno);
  return true;
}

// Rewrites the file of snap in place. Links, owner and attributes stay, as
// the file stays. The snapshot's own descriptor is closed first, since it
// would keep the lease from being granted.
error::Result<bool> rewriteInPlace(Snapshot& snap, std::string_view data) {
  const std::string& target = snap.target;
  Descriptor fd(open(target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  // Without blocking, a lease another process holds on the file refuses the
  // open: that process is in the middle of replacing or rewriting it.
  if (fd.get() < 0 && (errno == ENOENT || errno == EWOULDBLOCK)) return false;
  if (fd.get() < 0) return error::PathError("open", target, errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !sameFile(st, snap.status)) return false;
  snap.CloseFile();
  error::Result<bool> written = rewriteLeased(fd.get(), snap, data);
  if (!written.ok() || !written.value()) return written;
  if (close(fd.release()) != 0) return error::PathError("close", target, errno);
  return true;
}

// Writes a character device (/dev/null, say) as any program would: renaming
// a file over it would put a regular file in the place of the device.
error::Error writeDevice(const std::string& path, std::string_view data) {
  Descriptor fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return error::PathError("open", path, errno);
  if (error::Error err = io::WriteAll(fd.get(), data, path)) return err;
  if (close(fd.release()) != 0) return error::PathError("close", path, errno);
  return {};
}

error::Error fill(NewFile& file, std::string_view data, const std::string& target) {
  if (error::Error err = io::WriteAll(file.fd(), data, target)) return err;
  if (fsync(file.fd()) != 0) return error::PathError("sync", target, errno);
  return {};
}

// After a swap whose outcome must be undone: swaps back, so that what the
// other program wrote stands at the path again. Should a third program have
// renamed a file of its own into place in between, that one is put back.
error::Error swapBack(const Place& place, NewFile& file) {
  const int dir = place.dir.get();
  const char* temp = file.name().c_str();
  if (renameat2(dir, temp, dir, place.base.c_str(), RENAME_EXCHANGE) != 0) {
    file.Disown();  // what stands there now is not ours to remove
    return error::PathError("rename", place.target, errno);
  }
  struct stat out, ours;
  if (fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && fstat(file.fd(), &ours) == 0 &&
      !sameFile(out, ours)) {
    (void)renameat2(dir, temp, dir, place.base.c_str(), RENAME_EXCHANGE);
  }
  return {};
}

// Puts the complete new file in the place of snap's file, if that is still
// as it was read. With RENAME_EXCHANGE the old file comes out under the
// temporary name and is looked at: a write into it since, or another file
// put in its place, is swapped back. Without the flag, the check comes just
// before the rename.
//
// A program may have found the old file by its name just before the swap
// and truncate and write it only after the look (its open waits on the
// locks the swap holds): its save would go into a file that no longer has
// a name. The read lease, taken before the swap and held until the old file
// is let go, shows such a program, which then waits until the old file is
// back in place.
error::Result<bool> swapIn(const Place& place, NewFile& file, const Snapshot& snap) {
  if (error::Error err = file.Name()) return err;
  HeldLease lease(snap.fd(), F_RDLCK);
  if (lease.state() == Lease::kRefused) return false;  // a save is under way
  const int dir = place.dir.get();
  const char* temp = file.name().c_str();
  if (renameat2(dir, temp, dir, place.base.c_str(), RENAME_EXCHANGE) == 0) {
    if (!stillInPlace(place, file.name(), snap, lease)) {
      error::Error err = swapBack(place, file);
      file.RemoveName();
      if (err) return err;
      return false;
    }
    file.RemoveName();  // the old file, which nothing changed
  } else if (errno == EINVAL || errno == ENOSYS) {
    if (!stillInPlace(place, place.base, snap, lease)) return false;
    if (renameat(dir, temp, dir, place.base.c_str()) != 0) {
      return error::PathError("rename", place.target, errno);
    }
    file.Disown();
  } else {
    return error::PathError("rename", place.target, errno);
  }
  if (error::Error err = file.Close()) return err;
  syncDirectory(place);
  return true;
}

// Whether the new file cannot stand in for the old one, which is then
// rewritten in place.
enum class Plan { kSwap, kInPlace };

error::Result<Plan> prepare(NewFile& file, const Snapshot& snap, std::string_view data,
                            const Place& place) {
  if (snap.status.st_nlink > 1) return Plan::kInPlace;
  if (!file.Create(0600)) {
    if (errno == EACCES || errno == EPERM) return Plan::kInPlace;
    return kTempError.Of(place, errno);
  }
  if (!takeOver(file.fd(), snap)) return Plan::kInPlace;
  if (error::Error err = fill(file, data, place.target)) return err;
  return Plan::kSwap;
}

error::Result<bool> replaceRegular(Snapshot& snap, std::string_view data) {
  // Replacing needs only a writable directory, but a file the user may not
  // write is not theirs to have rewritten: refuse it as opening it would.
  if (faccessat(AT_FDCWD, snap.target.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == ENOENT) return false;  // removed since it was read
    return error::PathError("open", snap.target, errno);
  }
  SignalGuard guard;  // outlives the new file, so its name is gone before any signal
  Place place;
  if (error::Error err = openPlace(snap.target, place, kTempError)) return err;
  removeLeftovers(place);
  NewFile file(place);
  error::Result<Plan> plan = prepare(file, snap, data, place);
  if (!plan.ok()) return plan.error();
  if (plan.value() == Plan::kInPlace) return rewriteInPlace(snap, data);
  return swapIn(place, file, snap);
}

// Creates the file at target; false when something stood there already.
error::Result<bool> createAt(const std::string& target, std::string_view data,
                             const CreateError& failure) {
  SignalGuard guard;
  Place place;
  if (error::Error err = openPlace(target, place, failure)) return err;
  NewFile file(place);
  if (!file.Create(0644)) return failure.Of(place, errno);
  if (error::Error err = fill(file, data, target)) return err;
  if (file.LinkAtFinalName() != 0) {
    if (errno == EEXIST) return false;
    return failure.Of(place, errno);
  }
  if (error::Error err = file.Close()) return err;
  syncDirectory(place);
  return true;
}

}  // namespace

error::Result<bool> ReplaceSnapshot(Snapshot& snap, std::string_view data) {
  if (!snap.exists()) return createAt(snap.target, data, kTempError);
  if (!snap.regular()) {
    if (error::Error err = writeDevice(snap.target, data)) return err;
    return true;
  }
  return replaceRegular(snap, data);
}

error::Error CreateNewFile(const std::string& path, std::string_view data) {
  // Whatever stands at the path is left alone, even where the directory
  // would not let a file be created.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return {};
  return createAt(path, data, kOpenError).error();
}

}  // namespace fsys
