/*
 * Moves bytes between memory and descriptors, turning a failed system call into an error that
 * names the stream. Writing loops until everything is out; reading returns after one successful
 * call, so a short count is normal.
 */
#include "io/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "error/errno_text.h"

namespace io {

error::Error WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::PathError("write", name, errno);
    }
    // write may take fewer bytes than offered: if 4 of 10 went out, the next call offers the
    // remaining 6.
    data.remove_prefix(size_t(n));
  }
  return {};
}

error::Error FdWriter::Write(std::string_view data) {
  return WriteAll(fd_, data, name_);
}

error::Result<size_t> FdReader::Read(char* buf, size_t size) {
  for (;;) {
    ssize_t n = read(fd_, buf, size);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return error::PathError("read", name_, errno);
  }
}

error::Result<size_t> StringReader::Read(char* buf, size_t size) {
  size_t n = std::min(size, text_.size() - pos_);
  std::memcpy(buf, text_.data() + pos_, n);
  pos_ += n;
  return n;
}

Writer& Stdout() {
  static FdWriter out(STDOUT_FILENO, "/dev/stdout");
  return out;
}

Writer& Stderr() {
  static FdWriter err(STDERR_FILENO, "/dev/stderr");
  return err;
}

Reader& Stdin() {
  static FdReader in(STDIN_FILENO, "/dev/stdin");
  return in;
}

}  // namespace io
