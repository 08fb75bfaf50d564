// Fuzzes the installer's JSON reader and writer. Every string the strict
// reader accepts is held as text or, when it is not text (bytes that are not
// valid UTF-8, an escaped lone surrogate), as its literal. Whatever it
// accepts must be written so that it reads back as the same document, its
// size told beforehand, and writing what was read back must give the same
// bytes. Nothing may crash,
// whatever the input, nesting included.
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
  Check(json::EncodedSize(doc.value()) == written.size(), "the size is the written size");
  error::Result<json::Value> back = json::Parse(written);
  if (!back.ok()) fprintf(stderr, "reading back: %s\n", back.error().message().c_str());
  Check(!back.error(), "what is written reads back");
  std::string again = json::Encode(back.value());
  Check(fuzzcheck::HeldExactly(doc.value()), "every string is text or its literal");
  Check(fuzzcheck::Same(fuzzcheck::Canon(back.value()), fuzzcheck::Canon(doc.value())),
        "what is written reads back as the same document");
  Check(again == written, "writing it again gives the same bytes");
  return 0;
}
