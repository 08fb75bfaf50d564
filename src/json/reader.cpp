// The readers' entry points: the strict reader of whole texts and the
// streaming one of hook payloads. The scanner vouches for the bytes, the
// builder makes the tree of them.
#include <algorithm>

#include "json/builder.h"
#include "json/json.h"
#include "json/scanner.h"

namespace json {

error::Result<Value> Parse(std::string_view text) {
  Scanner scan;
  Scanner::Status status = scan.Feed(text);
  if (status == Scanner::Status::kMore) status = scan.Finish();
  if (status == Scanner::Status::kError) return ScanError(scan, text);
  for (size_t i = scan.end(); i < text.size(); ++i) {
    if (!IsSpace(static_cast<unsigned char>(text[i]))) return TrailingError(text, i);
  }
  return BuildValue(text.substr(0, scan.end()), Strings::kKeepBytes);
}

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsSpace(static_cast<unsigned char>(c)); });
}

error::Result<Value> ReadValue(io::Reader& in) {
  constexpr size_t kChunk = 16 * 1024;
  std::string buf(kChunk, '\0');
  size_t filled = 0;
  Scanner scan;
  for (;;) {
    if (filled == buf.size()) buf.resize(2 * buf.size());
    error::Result<size_t> got = in.Read(buf.data() + filled, buf.size() - filled);
    if (!got.ok()) return got.error();
    const size_t n = got.value();
    const std::string_view fresh(buf.data() + filled, n);
    filled += n;
    const Scanner::Status status = n == 0 ? scan.Finish() : scan.Feed(fresh);
    if (status == Scanner::Status::kError) {
      return ScanError(scan, std::string_view(buf.data(), filled));
    }
    if (status == Scanner::Status::kDone) {
      return BuildValue(std::string_view(buf.data(), scan.end()), Strings::kReplaceBytes);
    }
  }
}

}  // namespace json
