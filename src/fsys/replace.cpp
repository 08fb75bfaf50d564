#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "error/errno_text.h"
#include "fsys/replace.h"
#include "fsys/signal_guard.h"
#include "io/io.h"
#include "text/text.h"

namespace fsys {
namespace {

// The kernel gives up after 40 links as well.
constexpr int kMaxLinks = 40;
constexpr int kMaxTempAttempts = 100;

// The directory part of path as written, without lexical cleaning: a ".."
// after a symbolic link must be resolved by the kernel, not by text.
std::string rawParent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string rawBase(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string rawJoin(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

error::Result<std::string> readLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return error::PathError("readlink", path, errno);
  if (size_t(n) == sizeof buf) return error::PathError("readlink", path, ENAMETOOLONG);
  return std::string(buf, size_t(n));
}

uint64_t randomBits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ uint64_t(getpid()) << 32;
}

std::string hex(uint64_t bits) {
  std::string out(12, '0');
  for (char& c : out) c = text::HexDigit(unsigned(bits)), bits >>= 4;
  return out;
}

// A file created beside the target; removed again unless it was renamed.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
  int fd = -1;
  std::string path;
};

error::Error createTemp(const std::string& target, mode_t mode, TempFile& temp) {
  const std::string dir = rawParent(target);
  std::string hidden(".");
  hidden.append(rawBase(target)).append(".tmp-");
  const std::string prefix = rawJoin(dir, hidden);
  for (int attempt = 0; attempt < kMaxTempAttempts; ++attempt) {
    std::string name = prefix + hex(randomBits());
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      temp.fd = fd;
      temp.path = std::move(name);
      return {};
    }
    if (errno != EEXIST) return error::PathError("create temporary file in", dir, errno);
  }
  return error::PathError("create temporary file in", dir, EEXIST);
}

// Gives the new file the old one's owner (where the process may) and bits.
error::Error copyAttributes(int fd, const struct stat& old, const std::string& target) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
    return error::PathError("chown", target, errno);
  }
  if (fchmod(fd, old.st_mode & 07777) != 0) return error::PathError("chmod", target, errno);
  return {};
}

error::Error fill(TempFile& temp, std::string_view data, const struct stat* old,
                  const std::string& target) {
  if (error::Error err = io::WriteAll(temp.fd, data, target)) return err;
  if (old) {
    if (error::Error err = copyAttributes(temp.fd, *old, target)) return err;
  }
  if (fsync(temp.fd) != 0) return error::PathError("sync", target, errno);
  int fd = temp.fd;
  temp.fd = -1;
  if (close(fd) != 0) return error::PathError("close", target, errno);
  return {};
}

// Makes the rename itself durable. The file is already in place, so a
// failure here changes nothing the caller could act on and is not reported.
void syncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// Writes an existing file that is not a regular one (a device such as
// /dev/null, say) through an ordinary open: renaming a new file over it
// would put a regular file in the place of the device.
error::Error writeInPlace(const std::string& path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return error::PathError("open", path, errno);
  error::Error err = io::WriteAll(fd, data, path);
  if (close(fd) != 0 && !err) err = error::PathError("close", path, errno);
  return err;
}

}  // namespace

error::Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    error::Result<std::string> link = readLink(current);
    if (!link.ok()) return link;
    const std::string& to = link.value();
    current = !to.empty() && to[0] == '/' ? to : rawJoin(rawParent(current), to);
  }
  return error::PathError("open", path, ELOOP);
}

error::Error ReplaceFile(const std::string& path, std::string_view data) {
  error::Result<std::string> target = ResolveLinks(path);
  if (!target.ok()) return target.error();
  struct stat old;
  const bool exists = lstat(target.value().c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return error::PathError("stat", target.value(), errno);
  if (exists && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode)) {
    return writeInPlace(target.value(), data);
  }
  // Replacing needs only a writable directory, but a file the user may not
  // write is not theirs to have rewritten: refuse it as opening it would.
  if (exists && faccessat(AT_FDCWD, target.value().c_str(), W_OK, AT_EACCESS) != 0) {
    return error::PathError("open", target.value(), errno);
  }

  SignalGuard guard;  // outlives temp, so the file is gone before any signal
  TempFile temp;
  if (error::Error err = createTemp(target.value(), exists ? 0600 : 0644, temp)) return err;
  if (error::Error err = fill(temp, data, exists ? &old : nullptr, target.value())) return err;
  if (rename(temp.path.c_str(), target.value().c_str()) != 0) {
    return error::PathError("rename", target.value(), errno);
  }
  temp.path.clear();
  syncDirectory(rawParent(target.value()));
  return {};
}

}  // namespace fsys
