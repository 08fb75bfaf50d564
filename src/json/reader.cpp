#include <algorithm>
#include <cstdint>

#include "json/json.h"
#include "json/number.h"
#include "text/text.h"

namespace json {

namespace {

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes inside a string that end a run of plain bytes: quotation mark,
// backslash, control characters, and (for the lenient reader) non-ASCII.
struct StringStops {
  bool strict[256];
  bool lenient[256];
  constexpr StringStops() : strict(), lenient() {
    for (int c = 0; c < 256; ++c) {
      strict[c] = c < 0x20 || c == '"' || c == '\\';
      lenient[c] = strict[c] || c >= 0x80;
    }
  }
};
constexpr StringStops kStops;

// A validating scanner of the JSON grammar that is fed bytes as they arrive
// and tells when the first value is complete. It keeps no text: the value's
// bytes are parsed again once the scanner has vouched for them.
class Scanner {
 public:
  enum class Status { kMore, kDone, kError };

  // Scans the next bytes of the input; offsets count from the first byte
  // ever fed.
  Status Feed(std::string_view data);
  // Reports the end of the input.
  Status Finish();

  // Once done: the offset just past the value.
  size_t end() const { return end_; }
  // Once failed: the offset of the offending byte (the input's length for an
  // early end) and what was expected there.
  size_t error_offset() const { return error_offset_; }
  bool error_at_end() const { return error_at_end_; }
  const std::string& error_context() const { return error_context_; }

 private:
  enum class State : std::uint8_t {
    kValue,         // a value is due
    kValueOrClose,  // after "[": a value or "]"
    kKeyOrClose,    // after "{": a key or "}"
    kKey,           // after "," in an object
    kColon,         // after a key
    kAfterValue,    // after a value inside a container: "," or the closer
    // (the states above are between tokens)
    kString,
    kEscape,
    kHex,  // inside \uXXXX; hex_left_ digits to go
    kMinus,
    kZero,
    kInteger,
    kDot,
    kFraction,
    kExponentMark,
    kExponentSign,
    kExponent,
    kLiteral,  // inside true, false or null
    kDone,
    kError,
  };

  Status Step(unsigned char c, size_t offset);
  Status BeginValue(unsigned char c, size_t offset);
  Status Open(char kind, size_t offset);
  Status Close(size_t offset);
  Status EndValue(size_t offset);
  Status StepAfterValue(unsigned char c, size_t offset);
  Status StepString(unsigned char c, size_t offset);
  Status StepNumber(unsigned char c, size_t offset);
  Status StepLiteral(unsigned char c, size_t offset);
  Status Fail(size_t offset, std::string context);

  State state_ = State::kValue;
  std::string stack_;  // "{" or "[" per open container
  bool key_ = false;   // the string being scanned is an object key
  int hex_left_ = 0;
  std::string_view literal_;  // the rest of the literal being scanned
  std::string_view literal_word_;
  size_t fed_ = 0;
  size_t end_ = 0;
  size_t error_offset_ = 0;
  bool error_at_end_ = false;
  std::string error_context_;
};

Scanner::Status Scanner::Feed(std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t base = fed_;
  fed_ += data.size();
  for (size_t i = 0; i < data.size(); ++i) {
    if (state_ == State::kString) {
      // Skip the plain bytes of a string in one go.
      while (i < data.size() && !kStops.strict[bytes[i]]) ++i;
      if (i == data.size()) break;
    } else if (state_ <= State::kAfterValue) {
      // Between tokens: skip the indentation in one go.
      while (i < data.size() && IsSpace(bytes[i])) ++i;
      if (i == data.size()) break;
    }
    Status s = Step(bytes[i], base + i);
    if (s != Status::kMore) return s;
  }
  return Status::kMore;
}

Scanner::Status Scanner::Finish() {
  if (state_ == State::kDone) return Status::kDone;
  if (stack_.empty() && (state_ == State::kZero || state_ == State::kInteger ||
                         state_ == State::kFraction || state_ == State::kExponent)) {
    state_ = State::kDone;
    end_ = fed_;
    return Status::kDone;
  }
  error_at_end_ = true;
  return Fail(fed_, "");
}

Scanner::Status Scanner::Fail(size_t offset, std::string context) {
  state_ = State::kError;
  error_offset_ = offset;
  error_context_ = std::move(context);
  return Status::kError;
}

Scanner::Status Scanner::Step(unsigned char c, size_t offset) {
  switch (state_) {
    case State::kValue:
      if (IsSpace(c)) return Status::kMore;
      return BeginValue(c, offset);
    case State::kValueOrClose:
      if (IsSpace(c)) return Status::kMore;
      if (c == ']') return Close(offset);
      return BeginValue(c, offset);
    case State::kKeyOrClose:
    case State::kKey:
      if (IsSpace(c)) return Status::kMore;
      if (c == '}' && state_ == State::kKeyOrClose) return Close(offset);
      if (c != '"') return Fail(offset, "looking for beginning of object key string");
      key_ = true;
      state_ = State::kString;
      return Status::kMore;
    case State::kColon:
      if (IsSpace(c)) return Status::kMore;
      if (c != ':') return Fail(offset, "after object key");
      state_ = State::kValue;
      return Status::kMore;
    case State::kAfterValue:
      return StepAfterValue(c, offset);
    case State::kString:
    case State::kEscape:
    case State::kHex:
      return StepString(c, offset);
    case State::kLiteral:
      return StepLiteral(c, offset);
    case State::kDone:
      return Status::kDone;
    case State::kError:
      return Status::kError;
    default:
      return StepNumber(c, offset);
  }
}

Scanner::Status Scanner::BeginValue(unsigned char c, size_t offset) {
  switch (c) {
    case '{':
    case '[':
      return Open(char(c), offset);
    case '"':
      key_ = false;
      state_ = State::kString;
      return Status::kMore;
    case '-':
      state_ = State::kMinus;
      return Status::kMore;
    case '0':
      state_ = State::kZero;
      return Status::kMore;
    case 't':
      literal_word_ = "true";
      break;
    case 'f':
      literal_word_ = "false";
      break;
    case 'n':
      literal_word_ = "null";
      break;
    default:
      if (c >= '1' && c <= '9') {
        state_ = State::kInteger;
        return Status::kMore;
      }
      return Fail(offset, "looking for beginning of value");
  }
  literal_ = literal_word_.substr(1);
  state_ = State::kLiteral;
  return Status::kMore;
}

Scanner::Status Scanner::Open(char kind, size_t offset) {
  if (stack_.size() >= size_t(kMaxDepth)) {
    return Fail(offset, "beyond the deepest nesting allowed (" + std::to_string(kMaxDepth) + ")");
  }
  stack_ += kind;
  state_ = kind == '{' ? State::kKeyOrClose : State::kValueOrClose;
  return Status::kMore;
}

Scanner::Status Scanner::Close(size_t offset) {
  stack_.pop_back();
  return EndValue(offset + 1);
}

// A value ended just before end.
Scanner::Status Scanner::EndValue(size_t end) {
  if (stack_.empty()) {
    state_ = State::kDone;
    end_ = end;
    return Status::kDone;
  }
  state_ = State::kAfterValue;
  return Status::kMore;
}

Scanner::Status Scanner::StepAfterValue(unsigned char c, size_t offset) {
  if (IsSpace(c)) return Status::kMore;
  const bool in_object = stack_.back() == '{';
  if (c == ',') {
    state_ = in_object ? State::kKey : State::kValue;
    return Status::kMore;
  }
  if (c == (in_object ? '}' : ']')) return Close(offset);
  return Fail(offset, in_object ? "after object key:value pair" : "after array element");
}

Scanner::Status Scanner::StepString(unsigned char c, size_t offset) {
  if (state_ == State::kEscape) {
    if (c == 'u') {
      state_ = State::kHex;
      hex_left_ = 4;
      return Status::kMore;
    }
    static constexpr std::string_view kEscapable = "\"\\/bfnrt";
    if (kEscapable.find(char(c)) == std::string_view::npos) {
      return Fail(offset, "in string escape code");
    }
    state_ = State::kString;
    return Status::kMore;
  }
  if (state_ == State::kHex) {
    if (!IsHex(c)) return Fail(offset, "in \\u hexadecimal character escape");
    if (--hex_left_ == 0) state_ = State::kString;
    return Status::kMore;
  }
  if (c == '\\') {
    state_ = State::kEscape;
    return Status::kMore;
  }
  if (c < 0x20) return Fail(offset, "in string literal");
  // The closing quotation mark.
  if (key_) {
    state_ = State::kColon;
    return Status::kMore;
  }
  return EndValue(offset + 1);
}

Scanner::Status Scanner::StepNumber(unsigned char c, size_t offset) {
  const bool digit = IsDigit(c);
  switch (state_) {
    case State::kMinus:
      if (!digit) return Fail(offset, "in numeric literal");
      state_ = c == '0' ? State::kZero : State::kInteger;
      return Status::kMore;
    case State::kInteger:
      if (digit) return Status::kMore;
      [[fallthrough]];
    case State::kZero:
      if (c == '.') {
        state_ = State::kDot;
        return Status::kMore;
      }
      [[fallthrough]];
    case State::kFraction:
      if (digit && state_ == State::kFraction) return Status::kMore;
      if (c == 'e' || c == 'E') {
        state_ = State::kExponentMark;
        return Status::kMore;
      }
      break;
    case State::kDot:
      if (!digit) return Fail(offset, "after decimal point in numeric literal");
      state_ = State::kFraction;
      return Status::kMore;
    case State::kExponentMark:
      if (c == '+' || c == '-') {
        state_ = State::kExponentSign;
        return Status::kMore;
      }
      [[fallthrough]];
    case State::kExponentSign:
      if (!digit) return Fail(offset, "in exponent of numeric literal");
      state_ = State::kExponent;
      return Status::kMore;
    default:  // kExponent
      if (digit) return Status::kMore;
      break;
  }
  // The number ended before c; c belongs to what follows it.
  if (stack_.empty()) return EndValue(offset);
  state_ = State::kAfterValue;
  return StepAfterValue(c, offset);
}

Scanner::Status Scanner::StepLiteral(unsigned char c, size_t offset) {
  if (char(c) != literal_[0]) {
    return Fail(offset, "in literal " + std::string(literal_word_) + " (expecting '" +
                            std::string(1, literal_[0]) + "')");
  }
  literal_.remove_prefix(1);
  if (!literal_.empty()) return Status::kMore;
  return EndValue(offset + 1);
}

// Builds the tree from text that the scanner has accepted, so it checks
// nothing but works iteratively: nesting costs heap, not stack.
class Builder {
 public:
  Builder(std::string_view text, bool lenient)
      : p_(text.data()), end_(text.data() + text.size()), lenient_(lenient) {}
  Value Build();

 private:
  void SkipSpace() {
    while (p_ < end_ && IsSpace(static_cast<unsigned char>(*p_))) ++p_;
  }
  Value* OpenSlot(Value& container);
  void ReadScalar(Value& v);
  void ReadString(std::string& out);
  void ReadEscape(std::string& out);
  char32_t ReadEscapedCode();
  char32_t ReadHex4();
  void ReadNonAscii(std::string& out);
  void ReadNumber(Value& v);

  const char* p_;
  const char* end_;
  bool lenient_;
};

void DropDuplicateKeys(Object& members);

Value Builder::Build() {
  Value root;
  std::vector<Value*> open;  // containers whose closer is still ahead
  Value* slot = &root;
  for (;;) {
    SkipSpace();
    const char c = *p_;
    if (c == '{' || c == '[') {
      ++p_;
      slot->type = c == '{' ? Type::kObject : Type::kArray;
      SkipSpace();
      if (*p_ != '}' && *p_ != ']') {
        open.push_back(slot);
        slot = OpenSlot(*slot);
        continue;
      }
      ++p_;
    } else {
      ReadScalar(*slot);
    }
    // A value is complete: go on after it, closing containers as they end.
    for (;;) {
      if (open.empty()) return root;
      SkipSpace();
      Value& top = *open.back();
      if (*p_++ == ',') {
        slot = OpenSlot(top);
        break;
      }
      if (!lenient_ && top.type == Type::kObject) DropDuplicateKeys(top.object);
      open.pop_back();
    }
  }
}

// Adds the next element or member to the container and returns its value.
Value* Builder::OpenSlot(Value& container) {
  if (container.type == Type::kArray) return &container.array.emplace_back();
  SkipSpace();
  // Built from explicit parts: clang 14 with libstdc++ 12 takes the pair for
  // one that cannot be default-constructed.
  Member& m = container.object.emplace_back(std::string(), Value());
  ReadString(m.first);
  SkipSpace();
  ++p_;  // the colon
  return &m.second;
}

void Builder::ReadScalar(Value& v) {
  switch (*p_) {
    case '"':
      v.type = Type::kString;
      ReadString(v.str);
      return;
    case 't':
      v = Value::MakeBool(true);
      p_ += 4;
      return;
    case 'f':
      v = Value::MakeBool(false);
      p_ += 5;
      return;
    case 'n':
      p_ += 4;
      return;
    default:
      ReadNumber(v);
  }
}

void Builder::ReadString(std::string& out) {
  const bool* stops = lenient_ ? kStops.lenient : kStops.strict;
  ++p_;  // the opening quotation mark
  for (;;) {
    const char* run = p_;
    while (!stops[static_cast<unsigned char>(*p_)]) ++p_;
    out.append(run, size_t(p_ - run));
    if (*p_ == '"') {
      ++p_;
      return;
    }
    if (*p_ == '\\') {
      ReadEscape(out);
    } else {
      ReadNonAscii(out);
    }
  }
}

void Builder::ReadNonAscii(std::string& out) {
  const text::Rune r = text::DecodeRune(std::string_view(p_, size_t(end_ - p_)));
  if (r.width == 1) {
    text::AppendUtf8(out, text::kInvalid);
  } else {
    out.append(p_, r.width);
  }
  p_ += r.width;
}

void Builder::ReadEscape(std::string& out) {
  const char c = p_[1];
  p_ += 2;
  switch (c) {
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:  // quotation mark, backslash, slash
      out += c;
      return;
  }
  text::AppendUtf8(out, ReadEscapedCode());
}

// The character of a \uXXXX escape whose digits start at p_. A surrogate
// counts only as the high half of an escaped pair; alone it is U+FFFD.
char32_t Builder::ReadEscapedCode() {
  const char32_t code = ReadHex4();
  if (code >= 0xDC00 && code <= 0xDFFF) return text::kInvalid;
  if (code < 0xD800 || code > 0xDBFF) return code;
  if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return text::kInvalid;
  const char* next = p_;
  p_ += 2;
  const char32_t low = ReadHex4();
  if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  p_ = next;  // that escape stands on its own
  return text::kInvalid;
}

char32_t Builder::ReadHex4() {
  char32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(*p_++);
    const char32_t digit = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    code = code << 4 | digit;
  }
  return code;
}

void Builder::ReadNumber(Value& v) {
  const char* start = p_;
  while (p_ < end_ && (IsDigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' ||
                       *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
    ++p_;
  }
  v.type = Type::kNumber;
  v.str.assign(start, size_t(p_ - start));
  v.number = NumberValue(v.str);
}

bool KeyLess(const Member* a, const Member* b) {
  return a->first < b->first;
}

// Of several members with one key, only the last stays.
void DropDuplicateKeys(Object& members) {
  if (members.size() < 2) return;
  std::vector<const Member*> sorted;
  sorted.reserve(members.size());
  for (const Member& m : members) sorted.push_back(&m);
  std::stable_sort(sorted.begin(), sorted.end(), KeyLess);
  std::vector<bool> dropped(members.size());
  bool any = false;
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    if (sorted[i]->first != sorted[i + 1]->first) continue;
    dropped[size_t(sorted[i] - members.data())] = true;
    any = true;
  }
  if (!any) return;
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (dropped[i]) continue;
    // A member that stays in place must not be moved onto itself, which
    // would empty it.
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.erase(members.begin() + std::ptrdiff_t(kept), members.end());
}

// "'x'" for the character at offset, for error texts.
std::string DescribeCharacter(std::string_view text, size_t offset) {
  const char c = text[offset];
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', c, '\''};
  std::string quoted =
      text::Quote(text.substr(offset, text::DecodeRune(text.substr(offset)).width));
  quoted.front() = quoted.back() = '\'';
  return quoted;
}

// "line L, column C" of offset, counting characters from 1.
std::string DescribePlace(std::string_view text, size_t offset) {
  std::string_view before = text.substr(0, offset);
  const size_t line_start = before.rfind('\n') + 1;  // npos + 1 is 0
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto column =
      1 + std::count_if(before.begin() + std::ptrdiff_t(line_start), before.end(),
                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

error::Error ScanError(const Scanner& scan, std::string_view text) {
  const size_t at = scan.error_offset();
  std::string what = scan.error_at_end() ? std::string("unexpected end of JSON input")
                                         : "invalid character " + DescribeCharacter(text, at) +
                                               " " + scan.error_context();
  return error::Error(what + " at " + DescribePlace(text, at));
}

}  // namespace

error::Result<Value> Parse(std::string_view text) {
  Scanner scan;
  Scanner::Status status = scan.Feed(text);
  if (status == Scanner::Status::kMore) status = scan.Finish();
  if (status == Scanner::Status::kError) return ScanError(scan, text);
  for (size_t i = scan.end(); i < text.size(); ++i) {
    if (!IsSpace(static_cast<unsigned char>(text[i]))) {
      return error::Error("invalid character " + DescribeCharacter(text, i) +
                          " after top-level value at " + DescribePlace(text, i));
    }
  }
  return Builder(text.substr(0, scan.end()), false).Build();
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
      return Builder(std::string_view(buf.data(), scan.end()), true).Build();
    }
  }
}

}  // namespace json
