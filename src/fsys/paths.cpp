/*
 * Rewrites paths purely as text, without asking the file system, so symbolic links are not
 * considered. JoinPath and DirName prepare a string and leave the tidying to CleanPath.
 */
#include "fsys/paths.h"

#include <vector>

namespace fsys {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  // Marks how many elements at the front are kept ".."; only those beyond it can be removed, so
  // "../../a" stays whole.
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
    // May double a slash, as in "/" and "a" giving "//a", which CleanPath reduces to "/a".
    if (!joined.empty()) joined += '/';
    joined.append(element);
  }
  return joined.empty() ? "" : CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

}  // namespace fsys
