/*
 * Wraps POSIX file calls so that failures come back as error values, and tidies paths purely as
 * text. JoinPath and DirName finish through CleanPath; MkdirAll, ReadFile and WriteAll report
 * through PathError. Since errno lasts only until the next call that changes it, it is passed on
 * at once or saved before any cleanup.
 */
#include "fsys/fsys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/text.h"

namespace fsys {

std::string Reason(int errnum) {
  // Returns null for a number it does not know, hence the "errno N" fallback.
  const char* text = strerrordesc_np(errnum);
  return text::LowerFirstLetter(text ? text : "errno " + std::to_string(errnum));
}

error::Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(Reason(errnum));
  return error::Error(std::move(text));
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  // Counts the ".." elements kept at the front, which a later ".." must not cancel. For
  // "a/../../b", "a" is removed, the second ".." is kept, and the result is "../b". In a rooted
  // path such a ".." is dropped: "/../a" becomes "/a".
  size_t leading_dotdots = 0;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.size() > leading_dotdots) {
      parts.pop_back();
    } else if (!rooted) {
      parts.push_back(part);
      ++leading_dotdots;
    }
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(element);
  }
  return joined.empty() ? "" : CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeps the slash, so that "/a" yields "/" and not an empty string, which would clean to ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

error::Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, ENOTDIR);
  }
  // Trailing slashes are skipped to find the real parent: for "a/b//" end is 3, the slash found is
  // at 1, and the recursion gets "a". A slash at 0 means the parent is the root, which needs no
  // creating.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (error::Error err = MkdirAll(path.substr(0, slash), mode)) return err;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    // Saved because lstat may change errno. A directory that appeared since the first check counts
    // as success.
    int saved = errno;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", path, saved);
  }
  return {};
}

error::Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // close may overwrite errno, so the reason for the failed read is kept first.
      int saved = errno;
      close(fd);
      return PathError("read", path, saved);
    }
  }
  close(fd);
  return data;
}

error::Error WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", name, errno);
    }
    // write may accept only part of the data; if 4 of 6 bytes went out, the loop goes on with the
    // last 2.
    data.remove_prefix(size_t(n));
  }
  return {};
}

}  // namespace fsys
