#include "fsys/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "error/errno_text.h"

namespace fsys {

error::Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error::PathError("open", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int saved = errno;
      close(fd);
      return error::PathError("read", path, saved);
    }
  }
  close(fd);
  return data;
}

}  // namespace fsys
