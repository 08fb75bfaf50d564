// The readers' entry points: the strict reader of whole texts and the
// streaming ones of hook payloads. The scanner vouches for the bytes, the
// builder makes the tree of them; the streaming readers keep only the bytes
// they are to build.
#include <algorithm>
#include <cassert>
#include <limits>
#include <memory>

#include "json/builder.h"
#include "json/json.h"
#include "json/scanner.h"

namespace json {

namespace {

// Reads ask for this much, the size of a pipe's buffer on Linux by default.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

// The bytes being scanned and the offset of their first byte in the stream.
struct Chunk {
  std::string_view bytes;
  size_t base = 0;
};

// Feeds the stream to the scanner one chunk at a time until its first value
// is complete. current is the chunk being scanned, for the scanner's watcher
// to copy from; once the scanner is through with a chunk, carry(current) is
// called, the bytes cut where the value ended.
template <class Carry>
error::Error scanStream(io::Reader& in, Scanner& scan, Chunk& current, Carry carry) {
  // Left uninitialised: a short payload touches only the pages it fills.
  const std::unique_ptr<char[]> buf(new char[kChunk]);
  Place place;  // of the chunk's first byte, for error texts
  size_t base = 0;
  for (;;) {
    error::Result<size_t> got = in.Read(buf.get(), kChunk);
    if (!got.ok()) return got.error();
    const size_t n = got.value();
    current = {std::string_view(buf.get(), n), base};
    const Scanner::Status status = n == 0 ? scan.Finish() : scan.Feed(current.bytes);
    if (status == Scanner::Status::kError) return ScanError(scan, current.bytes, base, place);
    if (status == Scanner::Status::kDone) {
      current.bytes = current.bytes.substr(0, scan.end() - base);
      carry(current);
      return {};
    }
    carry(current);
    place.Pass(current.bytes);
    base += n;
  }
}

// A stretch of the stream copied as its chunks pass, up to a limit; one that
// grows beyond it is dropped.
class Stretch {
 public:
  void Start(size_t offset, size_t limit) {
    active_ = true;
    over_ = false;
    from_ = offset;
    limit_ = limit;
    text_.clear();
  }
  bool active() const { return active_; }
  // Copies what of the chunk lies in the stretch before end.
  void Take(const Chunk& chunk, size_t end) {
    if (!active_ || over_) return;
    const size_t from = std::max(from_, chunk.base);
    assert(from <= end && end <= chunk.base + chunk.bytes.size());
    const size_t n = end - from;
    if (n > limit_ - text_.size()) {
      over_ = true;
      text_.clear();
      return;
    }
    text_.append(chunk.bytes.substr(from - chunk.base, n));
  }
  // Ends the stretch at end and tells whether it stayed within the limit;
  // text() then holds its bytes.
  bool End(const Chunk& chunk, size_t end) {
    Take(chunk, end);
    active_ = false;
    return !over_;
  }
  const std::string& text() const { return text_; }

 private:
  bool active_ = false;
  bool over_ = false;
  size_t from_ = 0;
  size_t limit_ = 0;
  std::string text_;
};

// Builds the members of a top-level object that the filter keeps, copying
// only their keys (up to the longest one the filter cares for) and the values
// of the members kept.
class MemberCollector : public Scanner::Watcher {
 public:
  MemberCollector(const MemberFilter& filter, const Chunk& current)
      : filter_(filter), current_(current) {}

  // At the end of a chunk: copies what of it belongs to the stretch begun.
  void Carry(const Chunk& chunk) {
    const size_t end = chunk.base + chunk.bytes.size();
    key_.Take(chunk, end);
    value_.Take(chunk, end);
  }
  Value Take() { return std::move(result_); }

 private:
  void TopBegins(unsigned char first) override {
    if (first == '{') result_.type = Type::kObject;
  }
  void KeyBegins(size_t offset) override {
    keep_ = false;
    key_.Start(offset, filter_.longest_key + 2);  // the quotation marks too
  }
  void KeyEnds(size_t end) override {
    if (!key_.End(current_, end)) return;
    key_text_ = BuildValue(key_.text(), Strings::kReplace).str;
    keep_ = filter_.keep(key_text_);
  }
  void MemberValueBegins(size_t offset) override {
    if (keep_) value_.Start(offset, kUnlimited);
  }
  void MemberValueEnds(size_t end) override {
    if (!value_.active()) return;
    value_.End(current_, end);
    result_.object.emplace_back(std::move(key_text_), BuildValue(value_.text(), Strings::kReplace));
  }

  const MemberFilter& filter_;
  const Chunk& current_;
  Stretch key_;
  Stretch value_;
  std::string key_text_;
  bool keep_ = false;
  Value result_;
};

}  // namespace

error::Result<Value> Parse(std::string_view text) {
  Scanner scan;
  Scanner::Status status = scan.Feed(text);
  if (status == Scanner::Status::kMore) status = scan.Finish();
  if (status == Scanner::Status::kError) return ScanError(scan, text);
  for (size_t i = scan.end(); i < text.size(); ++i) {
    if (!IsSpace(static_cast<unsigned char>(text[i]))) return TrailingError(text, i);
  }
  return BuildValue(text.substr(0, scan.end()), Strings::kKeepLiteral);
}

bool IsTooDeep(const error::Error& err) {
  return err && err.cause() && err.cause().message() == kTooDeep;
}

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsSpace(static_cast<unsigned char>(c)); });
}

error::Result<Value> ReadValue(io::Reader& in) {
  Scanner scan;
  Chunk current;
  std::string text;
  const error::Error err =
      scanStream(in, scan, current, [&](const Chunk& chunk) { text.append(chunk.bytes); });
  if (err) return err;
  return BuildValue(text, Strings::kReplace);
}

error::Result<Value> ReadMembers(io::Reader& in, const MemberFilter& filter) {
  Chunk current;
  MemberCollector members(filter, current);
  Scanner scan(&members);
  const error::Error err =
      scanStream(in, scan, current, [&](const Chunk& chunk) { members.Carry(chunk); });
  if (err) return err;
  return members.Take();
}

}  // namespace json
