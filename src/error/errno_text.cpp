#include "error/errno_text.h"

#include <cstring>

namespace error {

std::string Reason(int errnum) {
  // strerrordesc_np (glibc 2.32 and later) gives the English text whatever the
  // locale, unlike strerror: error lines read the same on every machine and
  // tests can compare them whole.
  const char* text = strerrordesc_np(errnum);
  std::string reason = text ? text : "errno " + std::to_string(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = char(reason[0] - 'A' + 'a');
  return reason;
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(Reason(errnum));
  return Error(std::move(text));
}

}  // namespace error
