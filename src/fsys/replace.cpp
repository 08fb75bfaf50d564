#include "fsys/replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "error/errno_text.h"
#include "fsys/faults.h"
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
  if (int err = FaultAt(Step::kWrite)) {
    const size_t through = FaultRoom(Step::kWrite, data.size());
    if (through == data.size()) return io::WriteAll(fd, data, target);
    (void)io::WriteAll(fd, data.substr(0, through), target);
    return error::PathError("write", target, err);
  }
  return io::WriteAll(fd, data, target);
}

int syncFile(int fd) {
  if (int err = FaultAt(Step::kSync)) return failWith(err);
  return fsync(fd);
}

int truncateTo(int fd, size_t size) {
  if (int err = FaultAt(Step::kTruncate)) return failWith(err);
  return ftruncate(fd, off_t(size));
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

// Makes sure that size bytes fit before a byte of the file changes: under
// the file-size limit, and allocated (the file's length stays).
error::Error reserve(int fd, size_t size, const std::string& target) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    return error::PathError("write", target, EFBIG);
  }
  int err = size == 0 ? 0 : FaultAt(Step::kReserve);
  if (size > 0 && err == 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0) err = errno;
  if (err == 0 || err == EOPNOTSUPP || err == ENOSYS) return {};
  return error::PathError("write", target, err);
}

std::string randomName(std::string_view base, std::string_view infix) {
  std::string name = ".";
  name.append(base).append(infix);
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
    timespec now{};  // early at boot: a clash is only tried again
    clock_gettime(CLOCK_REALTIME, &now);
    bits = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ uint64_t(getpid()) << 32;
  }
  for (size_t i = 0; i < kTempDigits; ++i, bits >>= 4) name += text::HexDigit(unsigned(bits));
  return name;
}

bool hasShape(std::string_view name, std::string_view base, std::string_view infix) {
  std::string prefix = ".";
  prefix.append(base).append(infix);
  if (name.size() != prefix.size() + kTempDigits || !name.starts_with(prefix)) return false;
  return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string_view::npos;
}

// The directory a file is written in, with the file's name there.
struct Place {
  std::string dir_path;
  std::string base;
  std::string target;  // for error texts
  Descriptor dir;

  // How a failure to create a file there reads: "create temporary file in
  // DIR" when a file is replaced, "open PATH" when a new one is created.
  error::Error CreateError(std::string_view op, int errnum) const {
    return error::PathError(op, op == "open" ? target : dir_path, errnum);
  }
};

error::Error openPlace(const std::string& target, Place& place, std::string_view op) {
  place = {ParentAsWritten(target), BaseAsWritten(target), target, Descriptor()};
  place.dir.reset(open(place.dir_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return place.dir.get() < 0 ? place.CreateError(op, errno) : error::Error();
}

// Makes a rename or link durable; a failure changes nothing the caller could
// act on.
void syncDirectory(const Place& place) {
  Descriptor dir(open(place.dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)fsync(dir.get());
}

// A new file beside its final name, written without a name (or, without
// O_TMPFILE, under a partial one) and named as a complete file (temporary,
// backup, final) only once complete and on disk. Its name goes with it
// unless the file was moved into place.
class NewFile {
 public:
  explicit NewFile(const Place& place) : place_(place) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { RemoveName(); }

  // Creates the file; errno is kept for the caller to judge.
  bool Create(mode_t mode) {
    // An unnamed file is named through /proc/self/fd.
    if (access("/proc/self/fd", X_OK) == 0) {
      fd_.reset(FaultAt(Step::kTmpFile)
                    ? failWith(EOPNOTSUPP)
                    : open(place_.dir_path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
      if (fd_.get() >= 0) return true;
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
      std::string name = randomName(place_.base, kPartialInfix);
      fd_.reset(
          openat(place_.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (fd_.get() >= 0) {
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
    return syncFile(fd()) != 0 ? error::PathError("sync", target, errno) : error::Error();
  }

  // Names the complete file, never over what stands there (false, EEXIST).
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

  error::Error NameTemporary() {
    for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
      if (NameAs(randomName(place_.base, kTemporaryInfix))) return {};
      if (errno != EEXIST) break;
    }
    return place_.CreateError("create temporary file in", errno);
  }

  // The name no longer belongs to this file.
  void Disown() { name_.clear(); }
  void RemoveName() {
    if (!name_.empty()) unlinkat(place_.dir.get(), name_.c_str(), 0);
    name_.clear();
  }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  error::Error Close() {
    return close(fd_.release()) != 0 ? error::PathError("close", place_.target, errno)
                                     : error::Error();
  }

 private:
  const Place& place_;
  Descriptor fd_;
  std::string name_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the file at fd holds exactly data, compared a piece at a time.
bool holds(int fd, std::string_view data) {
  char buf[65536];
  size_t got = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return got == data.size();
    if (got + size_t(n) > data.size() || data.compare(got, size_t(n), buf, size_t(n)) != 0) {
      return false;
    }
    got += size_t(n);
  }
}

// Whether the file open at fd still holds what snap read; a write into it
// shows through a descriptor even once the file has lost its name.
bool unchangedSince(int fd, const Snapshot& snap) {
  struct stat now;
  return fstat(fd, &now) == 0 && now.st_size == snap.status.st_size &&
         now.st_mtim.tv_sec == snap.status.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == snap.status.st_mtim.tv_nsec && holds(fd, snap.data);
}

// Whether name is still snap's file as read, and no program has begun to
// open it for writing since the lease was granted.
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

// Gives the new file the old one's owner, permission bits and extended
// attributes (ACLs among them), and none it lacked (a directory's default
// ACL); false when any of it cannot be given.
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

// The old content, complete and on disk under the backup name, during a
// rewrite in place. One made here goes with the object unless kept; one
// adopted (an interrupted run's) stays unless removed.
class Backup {
 public:
  Backup(const Place& place, bool adopted) : place_(place), file_(place), adopted_(adopted) {}

  // False when another run's backup stands there already.
  error::Result<bool> Write(std::string_view old) {
    if (!file_.Create(0600)) return place_.CreateError("create backup file in", errno);
    if (error::Error err = file_.Fill(old, place_.target)) return err;
    if (!file_.NameAs(BackupName(place_.base))) {
      if (errno == EEXIST) return false;
      return place_.CreateError("create backup file in", errno);
    }
    syncDirectory(place_);
    return true;
  }
  std::string Path() const { return place_.dir_path + "/" + BackupName(place_.base); }
  // The old content is not known to be anywhere else.
  void Keep() { file_.Disown(); }
  // The file holds the new content.
  void Remove() {
    if (adopted_) unlinkat(place_.dir.get(), BackupName(place_.base).c_str(), 0);
    file_.RemoveName();
  }

 private:
  const Place& place_;
  NewFile file_;
  bool adopted_;
};

// Writes data over the file from its start and only then cuts it to data's
// length: at every instant it holds data's first bytes over the old ones,
// which the next run tells from a user's edit.
error::Error overwrite(int fd, std::string_view data, const std::string& target) {
  if (lseek(fd, 0, SEEK_SET) != 0) return error::PathError("write", target, errno);
  if (error::Error err = writeAll(fd, data, target)) return err;
  return truncateTo(fd, data.size()) != 0 ? error::PathError("truncate", target, errno)
                                          : error::Error();
}

// The rewrite, the backup in place: space first; after a failure the old
// content is put back, and the backup kept unless the file reads back so.
error::Error rewrite(int fd, const Snapshot& snap, std::string_view data, Backup& backup) {
  const std::string& target = snap.target;
  if (error::Error err = reserve(fd, data.size(), target)) return err;
  error::Error err = overwrite(fd, data, target);
  if (!err) {
    if (syncFile(fd) != 0) {
      backup.Keep();
      return error::Error(error::PathError("sync", target, errno).message() +
                          "; the file may already hold the new content, the old content is in " +
                          backup.Path());
    }
    if (holds(fd, data)) return {};
    err = error::PathError("write", target, EIO);
  }
  const std::string& old = snap.data;
  if (holds(fd, old) || (!overwrite(fd, old, target) && syncFile(fd) == 0 && holds(fd, old))) {
    return err;
  }
  backup.Keep();
  return error::Error(err.message() + "; putting the old content back failed too: it is in " +
                      backup.Path());
}

// Whether another process has the file open for writing.
bool writtenElsewhere(const std::string& target) {
  Descriptor ro(OpenExisting(target, O_RDONLY));
  return ro.get() >= 0 && TryLease(ro.get(), F_RDLCK) == Lease::kRefused;
}

// Rewrites snap's file in place, links, owner and attributes staying. A
// write lease keeps other openers waiting until it is done; a reader keeps
// the lease off (the rewrite goes on without), a writer is a save under
// way, and two writers would mix their bytes.
error::Result<Written> rewriteInPlace(Snapshot& snap, const Place& place, std::string_view data,
                                      bool backed_up) {
  const std::string& target = snap.target;
  if (snap.BeingWritten()) return Written::kHeldOpen;
  Descriptor fd;
  std::optional<HeldLease> lease;
  for (int tries = 0;; ++tries) {
    fd.reset(OpenExisting(target, O_RDWR));
    if (fd.get() < 0 && errno == ENOENT) return Written::kChanged;
    if (fd.get() < 0 && errno == EWOULDBLOCK) return Written::kHeldOpen;
    if (fd.get() < 0) return error::PathError("open", target, errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !sameFile(st, snap.status)) return Written::kChanged;
    snap.file.reset();  // it would keep the lease from being granted
    lease.emplace(fd.get(), F_WRLCK);
    if (lease->state() != Lease::kRefused || tries == 1) break;
    // Reader or writer: told with this program's descriptor closed.
    lease.reset();
    fd.reset();
    if (writtenElsewhere(target)) return Written::kHeldOpen;
  }
  Backup backup(place, backed_up);
  if (!backed_up) {
    error::Result<bool> made = backup.Write(snap.data);
    if (!made.ok()) return made.error();
    if (!made.value()) return Written::kChanged;
  }
  if (!unchangedSince(fd.get(), snap)) return Written::kChanged;
  if (error::Error err = rewrite(fd.get(), snap, data, backup)) return err;
  if (close(fd.release()) != 0) {
    backup.Keep();
    return error::PathError("close", target, errno);
  }
  backup.Remove();
  return Written::kDone;
}

// Writes a character device (/dev/null) through, so that it stays one.
error::Result<Written> writeDevice(const std::string& path, std::string_view data) {
  Descriptor fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return error::PathError("open", path, errno);
  if (error::Error err = io::WriteAll(fd.get(), data, path)) return err;
  if (close(fd.release()) != 0) return error::PathError("close", path, errno);
  return Written::kDone;
}

// Undoes a swap, so that what the other program wrote stands at the path
// again; a third program's file renamed into place meanwhile is put back,
// and where the file was renamed away the other version takes the empty
// name.
error::Result<Written> swapBack(const Place& place, NewFile& file) {
  const int dir = place.dir.get();
  const char* temp = file.name().c_str();
  const char* base = place.base.c_str();
  if (renameAt(dir, temp, base, RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err == ENOENT) (void)renameAt(dir, temp, base, RENAME_NOREPLACE);
    file.Disown();  // what stands under the temporary name now is not ours to remove
    if (err == ENOENT) return Written::kChanged;
    return error::PathError("rename", place.target, err);
  }
  struct stat out, ours;
  if (fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 && fstat(file.fd(), &ours) == 0 &&
      !sameFile(out, ours)) {
    (void)renameAt(dir, temp, base, RENAME_EXCHANGE);
  }
  file.RemoveName();
  return Written::kChanged;
}

// Swaps the complete new file in for snap's, if that is still as read; for
// a mount point, sets mount_point and does nothing (it is rewritten in
// place). The old file comes out under the temporary name and is looked at
// (without RENAME_EXCHANGE, just before a plain rename). A program that
// opened the old file by name just before the swap, to write it after the
// look, breaks the read lease held across it and is swapped back; one that
// has it open for writing already keeps the lease off, and is waited for.
error::Result<Written> swapIn(const Place& place, NewFile& file, const Snapshot& snap,
                              bool writer_waited_out, bool& mount_point) {
  HeldLease lease(snap.fd(), F_RDLCK);
  if (lease.state() == Lease::kRefused && !writer_waited_out) return Written::kHeldOpen;
  if (error::Error err = file.NameTemporary()) return err;
  const int dir = place.dir.get();
  const char* temp = file.name().c_str();
  if (renameAt(dir, temp, place.base.c_str(), RENAME_EXCHANGE) == 0) {
    if (!stillInPlace(place, file.name(), snap, lease)) return swapBack(place, file);
    file.RemoveName();  // the old file, which nothing changed
  } else if (errno == EINVAL || errno == ENOSYS) {
    if (!stillInPlace(place, place.base, snap, lease)) return Written::kChanged;
    if (renameAt(dir, temp, place.base.c_str(), 0) != 0) {
      mount_point = errno == EBUSY;
      if (mount_point) return Written::kChanged;
      return error::PathError("rename", place.target, errno);
    }
    file.Disown();
  } else if (errno == ENOENT) {
    return Written::kChanged;  // renamed away by another program, which may be saving it anew
  } else if (errno == EBUSY) {
    mount_point = true;
    return Written::kChanged;
  } else {
    return error::PathError("rename", place.target, errno);
  }
  if (error::Error err = file.Close()) return err;
  syncDirectory(place);
  return Written::kDone;
}

enum class Way { kSwap, kInPlace };

error::Result<Way> prepare(NewFile& file, const Snapshot& snap, std::string_view data,
                           const Place& place) {
  if (snap.status.st_nlink > 1) return Way::kInPlace;
  if (!file.Create(0600)) {
    if (errno == EACCES || errno == EPERM || errno == EROFS) return Way::kInPlace;
    return place.CreateError("create temporary file in", errno);
  }
  if (!takeOver(file.fd(), snap)) return Way::kInPlace;
  if (error::Error err = file.Fill(data, place.target)) return err;
  return Way::kSwap;
}

error::Result<Written> replaceRegular(Snapshot& snap, std::string_view data, Known known) {
  // Replacing needs only a writable directory, but a file the user may not
  // write is not theirs to have rewritten: refuse it as opening it would.
  if (faccessat(AT_FDCWD, snap.target.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == ENOENT) return Written::kChanged;  // removed since it was read
    return error::PathError("open", snap.target, errno);
  }
  // Outlives the new file and the backup, so that names are settled before
  // any signal; a stop (Ctrl-Z) waits too.
  SignalGuard guard;
  Place place;
  if (error::Error err = openPlace(snap.target, place, "create temporary file in")) return err;
  NewFile file(place);
  error::Result<Way> plan = prepare(file, snap, data, place);
  if (!plan.ok()) return plan.error();
  if (plan.value() == Way::kSwap) {
    bool mount_point = false;
    error::Result<Written> swapped =
        swapIn(place, file, snap, known.writer_waited_out, mount_point);
    if (!mount_point) return swapped;
    file.RemoveName();
  }
  return rewriteInPlace(snap, place, data, known.backed_up);
}

// Creates the file at target, unless something stands there (kChanged).
error::Result<Written> createAt(const std::string& target, std::string_view data,
                                std::string_view op) {
  SignalGuard guard;
  Place place;
  if (error::Error err = openPlace(target, place, op)) return err;
  NewFile file(place);
  if (!file.Create(0644)) return place.CreateError(op, errno);
  if (error::Error err = file.Fill(data, target)) return err;
  if (!file.NameAs(place.base)) {
    if (errno == EEXIST) return Written::kChanged;
    return place.CreateError(op, errno);
  }
  file.Disown();
  if (error::Error err = file.Close()) return err;
  syncDirectory(place);
  return Written::kDone;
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

error::Result<Written> ReplaceSnapshot(Snapshot& snap, std::string_view data, Known known) {
  if (!snap.exists()) return createAt(snap.target, data, "create temporary file in");
  return snap.regular() ? replaceRegular(snap, data, known) : writeDevice(snap.target, data);
}

error::Error CreateNewFile(const std::string& path, std::string_view data) {
  // Whatever stands at the path is left alone, even where the directory
  // would not let a file be created.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return {};
  return createAt(path, data, "open").error();
}

}  // namespace fsys
