/*
 * Creates a directory with its missing parents, by recursing on the parent path before calling
 * mkdir, and tells whether a path is a directory.
 */
#include "fsys/directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "error/errno_text.h"

namespace fsys {

error::Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return error::PathError("mkdir", path, ENOTDIR);
  }
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (error::Error err = MkdirAll(path.substr(0, slash), mode)) return err;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    // lstat may overwrite errno. The second look accepts a directory that another process created
    // in the meantime.
    int saved = errno;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return error::PathError("mkdir", path, saved);
  }
  return {};
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace fsys
