/*
 * Follows a chain of symbolic links one hop at a time with lstat and readlink, joining paths
 * without cleaning them, so that any ".." is left to the kernel.
 */
#include "fsys/links.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error/errno_text.h"

namespace fsys {
namespace {

// The kernel gives up after 40 links as well.
constexpr int kMaxLinks = 40;

std::string joinAsWritten(const std::string& dir, const std::string& name) {
  // back() needs a non-empty dir, which ParentAsWritten guarantees.
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

error::Result<std::string> readLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return error::PathError("readlink", path, errno);
  // readlink cuts a long target silently, so a full buffer is treated as too long.
  if (size_t(n) == sizeof buf) return error::PathError("readlink", path, ENAMETOOLONG);
  return std::string(buf, size_t(n));
}

}  // namespace

std::string ParentAsWritten(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseAsWritten(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

error::Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  // Allows 41 looks: 40 links can be followed, and a 41st gives ELOOP.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    error::Result<std::string> link = readLink(current);
    if (!link.ok()) return link;
    // A relative target counts from the link's own directory: "/a/b" pointing to "../c" becomes
    // "/a/../c".
    current = !link.value().empty() && link.value()[0] == '/'
                  ? link.value()
                  : joinAsWritten(ParentAsWritten(current), link.value());
  }
  return error::PathError("open", path, ELOOP);
}

}  // namespace fsys
