#include "error/errno_text.h"

#include <cstring>

#include "text/text.h"

namespace error {

std::string Reason(int errnum) {
  // strerrordesc_np (glibc 2.32 and later) gives the English text whatever the
  // locale, unlike strerror: error lines read the same on every machine and
  // tests can compare them whole.
  const char* text = strerrordesc_np(errnum);
  return text::LowerFirstLetter(text ? text : "errno " + std::to_string(errnum));
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(Reason(errnum));
  return Error(std::move(text));
}

}  // namespace error
