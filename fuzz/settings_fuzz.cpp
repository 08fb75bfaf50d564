// Fuzzes the installer's JSON reader and writer. Whatever the strict reader
// accepts must be written so that it reads back as the same document, and
// writing what was read back must give the same bytes. (A byte that is not
// valid UTF-8 is first written as the escape \ufffd, which reads back as the
// character U+FFFD, written as itself from then on: for such documents the
// bytes settle from the second writing on, and two keys that differ only in
// such bytes become one.) Nothing may crash, whatever the
// input, nesting included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "json/json.h"

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  error::Result<json::Value> doc = json::Parse(text);
  if (!doc.ok()) {
    Check(!doc.error().message().empty(), "an error has a text");
    return 0;
  }
  std::string written = json::Encode(doc.value());
  error::Result<json::Value> back = json::Parse(written);
  if (!back.ok()) fprintf(stderr, "reading back: %s\n", back.error().message().c_str());
  Check(!back.error(), "what is written reads back");
  std::string again = json::Encode(back.value());
  if (fuzzcheck::HasInvalidUtf8(doc.value())) {
    // Distinct keys may become one once their bad bytes are U+FFFD; which of
    // them survives is not settled, so only the bytes are checked here.
    error::Result<json::Value> third = json::Parse(again);
    Check(!third.error() && json::Encode(third.value()) == again, "the bytes settle");
  } else {
    Check(fuzzcheck::Same(fuzzcheck::Canon(back.value()), fuzzcheck::Canon(doc.value())),
          "what is written reads back as the same document");
    Check(again == written, "writing it again gives the same bytes");
  }
  return 0;
}
