#include "fsys/replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "error/errno_text.h"
#include "fsys/faults.h"
#include "fsys/lease.h"
#include "fsys/links.h"
#include "fsys/signal_guard.h"
#include "io/io.h"
#include "text/text.h"

namespace fsys {
namespace {

constexpr int kMaxTempAttempts = 100;
constexpr size_t kTempDigits = 12;
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::string_view kPartialInfix = ".part-";

// The system calls that the tests make fail (faults.h).
int failWith(int err) {
  errno = err;
  return -1;
}

error::Error writeAll(int fd, std::string_view data, const std::string& target) {
  if (int err = FaultAt(Step::kWrite)) return error::PathError("write", target, err);
  return io::WriteAll(fd, data, target);
}

int syncFile(int fd) {
  if (int err = FaultAt(Step::kSync)) return failWith(err);
  return fsync(fd);
}

int truncateFile(int fd) {
  if (int err = FaultAt(Step::kTruncate)) return failWith(err);
  return ftruncate(fd, 0);
}

int renameAt(int dir, const char* from, const char* to, unsigned flags) {
  const Step step = flags & RENAME_EXCHANGE ? Step::kExchange : Step::kRename;
  if (int err = FaultAt(step)) return failWith(err);
  return renameat2(dir, from, dir, to, flags);
}

int linkAt(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (int err = FaultAt(Step::kLink)) return failWith(err);
  return linkat(from_dir, from, to_dir, to, flags);
}

uint64_t randomBits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ uint64_t(getpid()) << 32;
}

std::string randomName(std::string_view base, std::string_view infix) {
  std::string name = ".";
  name.append(base).append(infix);
  uint64_t bits = randomBits();
  for (size_t i = 0; i < kTempDigits; ++i, bits >>= 4) name += text::HexDigit(unsigned(bits));
  return name;
}

bool hasShape(std::string_view name, std::string_view base, std::string_view infix) {
  const size_t prefix = 1 + base.size() + infix.size();
  if (name.size() != prefix + kTempDigits || name[0] != '.' ||
      name.substr(1, base.size()) != base || name.substr(1 + base.size(), infix.size()) != infix) {
    return false;
  }
  for (char c : name.substr(prefix)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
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
constexpr CreateError kBackupError{"create backup file in", true};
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

// Makes a rename or link itself durable. The file is already in place, so a
// failure here changes nothing the caller could act on and is not reported.
void syncDirectory(const Place& place) {
  Descriptor dir(open(place.dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)fsync(dir.get());
}

// A new file in the directory of its final name. It is written without a
// name where the file system allows it, elsewhere under a partial name, and
// takes a name of a complete file (temporary, backup, final) only once it
// is complete and on disk: a kill never leaves partial content under any
// other name. Whatever name it has is removed again unless the file was
// moved into place.
class NewFile {
 public:
  explicit NewFile(const Place& place) : place_(place) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { RemoveName(); }

  // Creates the file; errno is kept for the caller to judge.
  bool Create(mode_t mode) {
    // An unnamed file gets its name through /proc/self/fd; without /proc it
    // could not get one.
    if (access("/proc/self/fd", X_OK) == 0) {
      int fd = FaultAt(Step::kTmpFile)
                   ? failWith(EOPNOTSUPP)
                   : open(place_.dir_path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_.reset(fd);
        return true;
      }
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
      std::string name = randomName(place_.base, kPartialInfix);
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

  // Writes data and flushes it to disk.
  error::Error Fill(std::string_view data, const std::string& target) {
    if (error::Error err = writeAll(fd(), data, target)) return err;
    if (syncFile(fd()) != 0) return error::PathError("sync", target, errno);
    return {};
  }

  // Gives the complete file the name, never replacing what stands there;
  // false with errno EEXIST when something does.
  bool NameAs(const std::string& name) {
    const int dir = place_.dir.get();
    if (name_.empty()) {
      char proc[64];
      snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.get());
      if (linkAt(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    } else if (renameAt(dir, name_.c_str(), name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL) return false;
      // Without the flag: a hard link fails just as well on an existing name.
      if (linkAt(dir, name_.c_str(), dir, name.c_str(), 0) != 0) return false;
      unlinkat(dir, name_.c_str(), 0);
    }
    name_ = name;
    return true;
  }

  // Gives the complete file a temporary name of its own.
  error::Error NameTemporary() {
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
      if (NameAs(randomName(place_.base, kTemporaryInfix))) return {};
      if (errno != EEXIST) break;
    }
    return error::PathError("create temporary file in", place_.dir_path, errno);
  }

  // The name no longer belongs to this file (it was moved into place).
  void Disown() { name_.clear(); }
  // Removes the name now, whatever file it names by then.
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
  const Place& place_;
  Descriptor fd_;
  std::string name_;
};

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
  // Compared a piece at a time, so that a large file is not held twice.
  char buf[65536];
  size_t got = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return got == snap.data.size();
    if (got + size_t(n) > snap.data.size() ||
        snap.data.compare(got, size_t(n), buf, size_t(n)) != 0) {
      return false;
    }
    got += size_t(n);
  }
}

// Whether the name in place is still the file of snap, as it was read, with
// no program that has begun to open it for writing since the lease was
// granted.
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

// The old content, complete and on disk under the backup name, for the
// length of a rewrite in place.
class Backup {
 public:
  explicit Backup(const Place& place) : place_(place), file_(place) {}
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  error::Error Write(std::string_view old) {
    if (!file_.Create(0600)) return kBackupError.Of(place_, errno);
    if (error::Error err = file_.Fill(old, place_.target)) return err;
    // One already there is another version, which the update looks at
    // before it writes: it is not replaced.
    if (!file_.NameAs(BackupName(place_.base))) return kBackupError.Of(place_, errno);
    syncDirectory(place_);
    return {};
  }
  // Takes on the backup that an interrupted run left, which holds the
  // content the file is to be rebuilt from: it stays until that is done.
  void Adopt() { adopted_ = true; }
  std::string Path() const { return place_.dir_path + "/" + BackupName(place_.base); }
  // Keeps it: the old content is not known to be anywhere else.
  void Keep() { file_.Disown(); }
  // The file holds the old content again, untouched or put back.
  void Abandon() {
    if (!adopted_) Remove();
  }
  // The file holds the new content on disk.
  void Remove() {
    if (adopted_) unlinkat(place_.dir.get(), BackupName(place_.base).c_str(), 0);
    file_.RemoveName();
    syncDirectory(place_);
  }

 private:
  const Place& place_;
  NewFile file_;
  bool adopted_ = false;
};

// Puts the old content back after a failed rewrite; false when that failed.
bool putBack(int fd, const std::string& old, const std::string& target) {
  return truncateFile(fd) == 0 && !writeAll(fd, old, target) && syncFile(fd) == 0;
}

// Truncates, writes and flushes the file open at fd, provided that it is
// still as read for snap; the backup holds the old content meanwhile. A
// write lease, where it can be had, keeps every other opener waiting until
// the rewrite is done: a program saving the file meanwhile saves after it,
// never into the middle of it. It cannot be had while another program has
// the file open just for reading (a pager, say); the rewrite then goes on
// without, since the backup keeps the old content safe all the same.
error::Result<Written> rewriteLeased(int fd, const Snapshot& snap, std::string_view data,
                                     Backup& backup) {
  HeldLease lease(fd, F_WRLCK);
  if (!unchangedSince(fd, snap)) {
    backup.Abandon();
    return Written::kChanged;
  }
  const std::string& target = snap.target;
  error::Error err;
  if (truncateFile(fd) != 0) {
    err = error::PathError("truncate", target, errno);
  } else {
    err = writeAll(fd, data, target);
  }
  if (err) {
    if (!putBack(fd, snap.data, target)) {
      backup.Keep();
      return error::Error(err.message() + "; putting the old content back failed too: it is in " +
                          backup.Path());
    }
    backup.Abandon();
    return err;
  }
  if (syncFile(fd) != 0) {
    backup.Keep();
    return error::Error(error::PathError("sync", target, errno).message() +
                        "; the file may already hold the new content, the old content is in " +
                        backup.Path());
  }
  return Written::kDone;
}

// Opens an existing file without blocking; a lease that another process
// holds on it refuses the open (EWOULDBLOCK) until the kernel has broken
// it, which the caller waits out.
int openExisting(const std::string& path, int flags) {
  return open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Rewrites the file of snap in place. Links, owner and attributes stay, as
// the file stays. The snapshot's own descriptor is closed first, since it
// would keep the lease from being granted.
error::Result<Written> rewriteInPlace(Snapshot& snap, const Place& place, std::string_view data,
                                      bool backed_up) {
  const std::string& target = snap.target;
  // Two writers in one file would mix their bytes: one that has the file
  // open for writing is waited for.
  if (snap.BeingWritten()) return Written::kHeldOpen;
  Descriptor fd(openExisting(target, O_RDWR));
  if (fd.get() < 0 && errno == ENOENT) return Written::kChanged;
  if (fd.get() < 0 && errno == EWOULDBLOCK) return Written::kHeldOpen;
  if (fd.get() < 0) return error::PathError("open", target, errno);
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !sameFile(st, snap.status)) return Written::kChanged;
  snap.CloseFile();
  Backup backup(place);
  if (backed_up) {
    backup.Adopt();
  } else if (error::Error err = backup.Write(snap.data)) {
    return err;
  }
  error::Result<Written> written = rewriteLeased(fd.get(), snap, data, backup);
  if (!written.ok() || written.value() != Written::kDone) return written;
  if (close(fd.release()) != 0) {
    backup.Keep();
    return error::PathError("close", target, errno);
  }
  backup.Remove();
  return Written::kDone;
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

// After a swap whose outcome must be undone: swaps back, so that what the
// other program wrote stands at the path again. Should a third program have
// renamed a file of its own into place in between, that one is put back.
error::Error swapBack(const Place& place, NewFile& file) {
  const int dir = place.dir.get();
  const char* temp = file.name().c_str();
  if (renameAt(dir, temp, place.base.c_str(), RENAME_EXCHANGE) != 0) {
    file.Disown();  // what stands there now is not ours to remove
    return error::PathError("rename", place.target, errno);
  }
  struct stat out, ours;
  if (fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && fstat(file.fd(), &ours) == 0 &&
      !sameFile(out, ours)) {
    (void)renameAt(dir, temp, place.base.c_str(), RENAME_EXCHANGE);
  }
  return {};
}

// How the new file went into place: done, or a reason to take another way.
enum class Swap { kDone, kChanged, kMountPoint };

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
// back in place. A program that had the file open for writing before is
// no change by itself: the look at the content decides.
error::Result<Swap> swapIn(const Place& place, NewFile& file, const Snapshot& snap) {
  if (error::Error err = file.NameTemporary()) return err;
  HeldLease lease(snap.fd(), F_RDLCK);
  const int dir = place.dir.get();
  const char* temp = file.name().c_str();
  if (renameAt(dir, temp, place.base.c_str(), RENAME_EXCHANGE) == 0) {
    if (!stillInPlace(place, file.name(), snap, lease)) {
      error::Error err = swapBack(place, file);
      file.RemoveName();
      if (err) return err;
      return Swap::kChanged;
    }
    file.RemoveName();  // the old file, which nothing changed
  } else if (errno == EINVAL || errno == ENOSYS) {
    if (!stillInPlace(place, place.base, snap, lease)) return Swap::kChanged;
    if (renameAt(dir, temp, place.base.c_str(), 0) != 0) {
      if (errno == EBUSY) return Swap::kMountPoint;
      return error::PathError("rename", place.target, errno);
    }
    file.Disown();
  } else if (errno == ENOENT) {
    return Swap::kChanged;  // renamed away by another program, which may be saving it anew
  } else if (errno == EBUSY) {
    return Swap::kMountPoint;
  } else {
    return error::PathError("rename", place.target, errno);
  }
  if (error::Error err = file.Close()) return err;
  syncDirectory(place);
  return Swap::kDone;
}

// Whether the new file cannot stand in for the old one, which is then
// rewritten in place.
enum class Plan { kSwap, kInPlace };

error::Result<Plan> prepare(NewFile& file, const Snapshot& snap, std::string_view data,
                            const Place& place) {
  if (snap.status.st_nlink > 1) return Plan::kInPlace;
  if (!file.Create(0600)) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) return Plan::kInPlace;
    return kTempError.Of(place, errno);
  }
  if (!takeOver(file.fd(), snap)) return Plan::kInPlace;
  if (error::Error err = file.Fill(data, place.target)) return err;
  return Plan::kSwap;
}

error::Result<Written> replaceRegular(Snapshot& snap, std::string_view data, bool backed_up) {
  // Replacing needs only a writable directory, but a file the user may not
  // write is not theirs to have rewritten: refuse it as opening it would.
  if (faccessat(AT_FDCWD, snap.target.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == ENOENT) return Written::kChanged;  // removed since it was read
    return error::PathError("open", snap.target, errno);
  }
  // Outlives the new file and the backup, so that their names are settled
  // before any signal; a stop (Ctrl-Z) waits as well, so that no other
  // program finds the file half rewritten meanwhile.
  SignalGuard guard;
  Place place;
  if (error::Error err = openPlace(snap.target, place, kTempError)) return err;
  NewFile file(place);
  error::Result<Plan> plan = prepare(file, snap, data, place);
  if (!plan.ok()) return plan.error();
  if (plan.value() == Plan::kSwap) {
    error::Result<Swap> swapped = swapIn(place, file, snap);
    if (!swapped.ok()) return swapped.error();
    if (swapped.value() == Swap::kDone) return Written::kDone;
    if (swapped.value() == Swap::kChanged) return Written::kChanged;
    file.RemoveName();
  }
  return rewriteInPlace(snap, place, data, backed_up);
}

// Creates the file at target; false when something stood there already.
error::Result<bool> createAt(const std::string& target, std::string_view data,
                             const CreateError& failure) {
  SignalGuard guard;
  Place place;
  if (error::Error err = openPlace(target, place, failure)) return err;
  NewFile file(place);
  if (!file.Create(0644)) return failure.Of(place, errno);
  if (error::Error err = file.Fill(data, target)) return err;
  if (!file.NameAs(place.base)) {
    if (errno == EEXIST) return false;
    return failure.Of(place, errno);
  }
  file.Disown();
  if (error::Error err = file.Close()) return err;
  syncDirectory(place);
  return true;
}

}  // namespace

bool IsTemporaryName(std::string_view name, std::string_view base) {
  return hasShape(name, base, kTemporaryInfix);
}

bool IsPartialName(std::string_view name, std::string_view base) {
  return hasShape(name, base, kPartialInfix);
}

std::string BackupName(std::string_view base) {
  std::string name = ".";
  return name.append(base).append(".harbor-bell-backup");
}

error::Result<Written> ReplaceSnapshot(Snapshot& snap, std::string_view data, bool backed_up) {
  if (!snap.exists()) {
    error::Result<bool> created = createAt(snap.target, data, kTempError);
    if (!created.ok()) return created.error();
    return created.value() ? Written::kDone : Written::kChanged;
  }
  if (!snap.regular()) {
    if (error::Error err = writeDevice(snap.target, data)) return err;
    return Written::kDone;
  }
  return replaceRegular(snap, data, backed_up);
}

error::Error CreateNewFile(const std::string& path, std::string_view data) {
  // Whatever stands at the path is left alone, even where the directory
  // would not let a file be created.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return {};
  return createAt(path, data, kOpenError).error();
}

}  // namespace fsys
