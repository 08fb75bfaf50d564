/*
 * Checks JSON text against the grammar as it arrives in pieces, and words the errors for text that
 * breaks it. Feed passes bytes to step, which dispatches on state_; the open containers are in
 * stack_, so the input may be split at any byte between calls. Values end in endValue, which
 * either returns to the enclosing container or finishes the scan. The caller reports the end of
 * the input with Finish, since nothing else ends a bare top-level number. After kError, ScanError
 * turns the recorded offset and context into a message, with Place counting lines and columns.
 */
#include "json/scanner.h"

#include <algorithm>
#include <cstring>

#include "json/json.h"
#include "text/text.h"

namespace json {

namespace {

// Multiplying by a byte value copies it into all eight bytes: 0x22 * kOnes is 0x2222222222222222.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether any of the eight bytes of w is a quotation mark, a backslash or a
// control character: the high bit of each byte below n, for n up to 0x80,
// is set in (w - n * kOnes) & ~w, once its own high bit is clear.
bool endsPlainRun(std::uint64_t w) {
  const auto below = [](std::uint64_t x, unsigned char n) {
    // A borrow out of a byte below n can also flag the byte above it, so the bits don't tell which
    // byte matched. Whether the result is zero is still exact, because a borrow starts only at a
    // real match.
    return (x - n * kOnes) & ~x & kHighBits;
  };
  // The XOR turns a matching byte into zero, the one value below 1. For a quotation mark, 0x22 ^
  // 0x22 is 0, and 0 - 1 gives 0xFF with its high bit set.
  return below(w, 0x20) | below(w ^ ('"' * kOnes), 1) | below(w ^ ('\\' * kOnes), 1);
}

// The index of the first byte from i on that ends a run of plain string
// bytes, or size: eight bytes at a time, since strings make up most of a
// payload.
size_t skipPlainStringBytes(const unsigned char* bytes, size_t i, size_t size) {
  // The word loop stops at the start of a word that holds a stop byte; the byte loop after it
  // finds the exact index and also covers a tail shorter than eight bytes. Both must agree on the
  // stop bytes. Non-ASCII bytes count as plain, so UTF-8 is not validated here.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    // memcpy because bytes + i need not be aligned for a 64-bit load.
    std::memcpy(&w, bytes + i, 8);
    if (endsPlainRun(w)) break;
  }
  while (i < size && !kStops.strict[bytes[i]]) ++i;
  return i;
}

}  // namespace

Scanner::Status Scanner::Feed(std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t base = fed_;
  // Counts the whole chunk even if the value ends inside it, so after kDone the value's end is
  // end(), not the number of bytes fed.
  fed_ += data.size();
  for (size_t i = 0; i < data.size(); ++i) {
    if (state_ == State::kString) {
      // Skip the plain bytes of a string in one go.
      i = skipPlainStringBytes(bytes, i, data.size());
      if (i == data.size()) break;
    } else if (state_ <= State::kAfterValue) {
      // Between tokens: skip the indentation in one go.
      while (i < data.size() && IsSpace(bytes[i])) ++i;
      if (i == data.size()) break;
    }
    // At most one byte is stepped per round; i then stands on a byte the skips above could not
    // pass over.
    Status s = step(bytes[i], base + i);
    if (s != Status::kMore) return s;
  }
  return Status::kMore;
}

Scanner::Status Scanner::Finish() {
  if (state_ == State::kDone) return Status::kDone;
  // Only states in which a number is already complete may end here: "12" is done with end_ 2,
  // while "-", "1." and "1e+" are early ends. Inside a container the closer is still due, so the
  // stack must be empty.
  if (stack_.empty() && (state_ == State::kZero || state_ == State::kInteger ||
                         state_ == State::kFraction || state_ == State::kExponent)) {
    state_ = State::kDone;
    end_ = fed_;
    return Status::kDone;
  }
  error_at_end_ = true;
  return fail(fed_, "");
}

Scanner::Status Scanner::fail(size_t offset, std::string context) {
  // The state is sticky: step answers kError for any further byte.
  state_ = State::kError;
  error_offset_ = offset;
  error_context_ = std::move(context);
  return Status::kError;
}

Scanner::Status Scanner::step(unsigned char c, size_t offset) {
  switch (state_) {
    case State::kValue:
      if (IsSpace(c)) return Status::kMore;
      return beginValue(c, offset);
    case State::kValueOrClose:
      if (IsSpace(c)) return Status::kMore;
      if (c == ']') return closeContainer(offset);
      return beginValue(c, offset);
    case State::kKeyOrClose:
    case State::kKey:
      if (IsSpace(c)) return Status::kMore;
      // Only an object that has no member yet may close here. After a comma the state is kKey, so
      // {"a":1,} fails at the brace.
      if (c == '}' && state_ == State::kKeyOrClose) return closeContainer(offset);
      if (c != '"') return fail(offset, "looking for beginning of object key string");
      key_ = true;
      // A key is due only directly inside an object, so a depth of one already means the top-level
      // object.
      if (watcher_ && stack_.size() == 1) watcher_->KeyBegins(offset);
      state_ = State::kString;
      return Status::kMore;
    case State::kColon:
      if (IsSpace(c)) return Status::kMore;
      if (c != ':') return fail(offset, "after object key");
      state_ = State::kValue;
      return Status::kMore;
    case State::kAfterValue:
      return stepAfterValue(c, offset);
    case State::kString:
    case State::kEscape:
    case State::kHex:
      return stepString(c, offset);
    case State::kLiteral:
      return stepLiteral(c, offset);
    // Bytes after the value are not examined; judging them is left to the caller.
    case State::kDone:
      return Status::kDone;
    case State::kError:
      return Status::kError;
    default:
      return stepNumber(c, offset);
  }
}

Scanner::Status Scanner::beginValue(unsigned char c, size_t offset) {
  // The watcher is told before the byte is checked, so TopBegins or MemberValueBegins may be
  // followed by a failure at that same byte. It is also told before openContainer pushes, so a
  // container that is a member's value is still seen from the top object.
  if (watcher_) {
    if (stack_.empty()) watcher_->TopBegins(c);
    if (inTopObject()) watcher_->MemberValueBegins(offset);
  }
  switch (c) {
    case '{':
    case '[':
      return openContainer(char(c), offset);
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
      return fail(offset, "looking for beginning of value");
  }
  // The first letter has been matched by the switch, so "true" leaves "rue". Both views point at
  // string literals and stay valid between Feed calls.
  literal_ = literal_word_.substr(1);
  state_ = State::kLiteral;
  return Status::kMore;
}

Scanner::Status Scanner::openContainer(char kind, size_t offset) {
  // Tested before the push, so exactly kMaxDepth containers may be open; the next opening bracket
  // is the offending byte.
  if (stack_.size() >= size_t(kMaxDepth)) {
    too_deep_ = true;
    return fail(offset, "");
  }
  stack_ += kind;
  state_ = kind == '{' ? State::kKeyOrClose : State::kValueOrClose;
  return Status::kMore;
}

Scanner::Status Scanner::closeContainer(size_t offset) {
  // Popping first lets endValue see the enclosing container. In {"a":[1]} the "]" at offset 7
  // leaves "{", so the member's value ends at 8; the "}" then empties the stack and sets end_ to
  // 9.
  stack_.pop_back();
  return endValue(offset + 1);
}

// A value ended just before end.
Scanner::Status Scanner::endValue(size_t end) {
  if (watcher_ && inTopObject()) watcher_->MemberValueEnds(end);
  if (stack_.empty()) {
    state_ = State::kDone;
    end_ = end;
    return Status::kDone;
  }
  state_ = State::kAfterValue;
  return Status::kMore;
}

Scanner::Status Scanner::stepAfterValue(unsigned char c, size_t offset) {
  if (IsSpace(c)) return Status::kMore;
  // Needs an open container: kAfterValue is entered only while stack_ is not empty.
  const bool in_object = stack_.back() == '{';
  if (c == ',') {
    state_ = in_object ? State::kKey : State::kValue;
    return Status::kMore;
  }
  if (c == (in_object ? '}' : ']')) return closeContainer(offset);
  return fail(offset, in_object ? "after object key:value pair" : "after array element");
}

Scanner::Status Scanner::stepString(unsigned char c, size_t offset) {
  if (state_ == State::kEscape) {
    if (c == 'u') {
      state_ = State::kHex;
      hex_left_ = 4;
      return Status::kMore;
    }
    static constexpr std::string_view kEscapable = "\"\\/bfnrt";
    if (kEscapable.find(char(c)) == std::string_view::npos) {
      return fail(offset, "in string escape code");
    }
    state_ = State::kString;
    return Status::kMore;
  }
  if (state_ == State::kHex) {
    if (!IsHex(c)) return fail(offset, "in \\u hexadecimal character escape");
    if (--hex_left_ == 0) state_ = State::kString;
    return Status::kMore;
  }
  if (c == '\\') {
    state_ = State::kEscape;
    return Status::kMore;
  }
  // Feed has skipped the plain bytes, so only a backslash, a control character or a quotation mark
  // gets here. What is left after this test is taken as the closing mark without comparing it,
  // which relies on that skip.
  if (c < 0x20) return fail(offset, "in string literal");
  // The closing quotation mark.
  if (key_) {
    if (watcher_ && stack_.size() == 1) watcher_->KeyEnds(offset + 1);
    state_ = State::kColon;
    return Status::kMore;
  }
  return endValue(offset + 1);
}

Scanner::Status Scanner::stepNumber(unsigned char c, size_t offset) {
  const bool digit = IsDigit(c);
  switch (state_) {
    case State::kMinus:
      if (!digit) return fail(offset, "in numeric literal");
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
      // The state test keeps kZero, which falls through to here, from taking digits. In [01] the
      // number ends after "0", and the "1" then fails as "after array element".
      if (digit && state_ == State::kFraction) return Status::kMore;
      if (c == 'e' || c == 'E') {
        state_ = State::kExponentMark;
        return Status::kMore;
      }
      break;
    case State::kDot:
      if (!digit) return fail(offset, "after decimal point in numeric literal");
      state_ = State::kFraction;
      return Status::kMore;
    case State::kExponentMark:
      if (c == '+' || c == '-') {
        state_ = State::kExponentSign;
        return Status::kMore;
      }
      [[fallthrough]];
    case State::kExponentSign:
      if (!digit) return fail(offset, "in exponent of numeric literal");
      state_ = State::kExponent;
      return Status::kMore;
    default:  // kExponent
      if (digit) return Status::kMore;
      break;
  }
  // The number ended before c; c belongs to what follows it.
  const Status ended = endValue(offset);
  // At top level the scan is done and c stays outside the value: "12 " ends at 2. Inside a
  // container c must still be handled, as the "]" of [12] both ends the number at 3 and closes the
  // array at 4.
  if (ended != Status::kMore) return ended;
  return stepAfterValue(c, offset);
}

Scanner::Status Scanner::stepLiteral(unsigned char c, size_t offset) {
  // literal_ is never empty here, because matching its last letter leaves this state through
  // endValue.
  if (char(c) != literal_[0]) {
    return fail(offset, "in literal " + std::string(literal_word_) + " (expecting '" +
                            std::string(1, literal_[0]) + "')");
  }
  literal_.remove_prefix(1);
  if (!literal_.empty()) return Status::kMore;
  return endValue(offset + 1);
}

namespace {

// "'x'" for the character at offset, for error texts.
std::string describeCharacter(std::string_view text, size_t offset) {
  const char c = text[offset];
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', c, '\''};
  // Cut to one whole character, so that a multi-byte one is quoted complete.
  std::string quoted =
      text::Quote(text.substr(offset, text::DecodeRune(text.substr(offset)).width));
  quoted.front() = quoted.back() = '\'';
  return quoted;
}

}  // namespace

namespace {

// The number of bytes of s for which is(byte) holds. Every chunk of a stream
// is passed for the place of an error that is rarely asked for, so the loop
// is one the compiler vectorises: one-byte counts over short blocks.
template <bool (*Is)(unsigned char)>
size_t countBytes(std::string_view s) {
  constexpr size_t kBlock = 240;  // a multiple of the vector width, below 256
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t total = 0;
  size_t i = 0;
  for (; i + kBlock <= s.size(); i += kBlock) {
    // One byte is enough, since a block adds at most 240. For 500 bytes, two blocks cover 480 and
    // the loop below counts the last 20.
    std::uint8_t count = 0;
    for (size_t j = 0; j < kBlock; ++j) count = std::uint8_t(count + Is(p[i + j]));
    total += count;
  }
  for (; i < s.size(); ++i) total += Is(p[i]);
  return total;
}

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

void Place::Pass(std::string_view bytes) {
  // memchr, not a byte loop: most chunks of a stream hold few line feeds.
  const char* rest = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  while (const void* lf = std::memchr(rest, '\n', size_t(end - rest))) {
    ++line;
    column = 1;
    rest = static_cast<const char*>(lf) + 1;
  }
  const std::string_view last_line(rest, size_t(end - rest));
  column += last_line.size() - countBytes<isContinuation>(last_line);
}

std::string Place::Describe() const {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

error::Error ScanError(const Scanner& scan, std::string_view text, size_t base, Place place) {
  // error_offset counts from the start of the input, so base must not lie beyond it. place is a
  // copy, and the caller's own stays where it was.
  const size_t at = scan.error_offset() - base;
  place.Pass(text.substr(0, at));
  if (scan.too_deep()) return error::Error::Wrap(place.Describe() + ": ", TooDeepError());
  // At an early end there is no byte at this offset to describe, so describeCharacter is called
  // only in the other case.
  std::string what = scan.error_at_end() ? std::string("unexpected end of JSON input")
                                         : "invalid character " + describeCharacter(text, at) +
                                               " " + scan.error_context();
  return error::Error(what + " at " + place.Describe());
}

error::Error TooDeepError() {
  return error::Error(std::string(kTooDeep));
}

error::Error TrailingError(std::string_view text, size_t offset) {
  Place place;
  place.Pass(text.substr(0, offset));
  return error::Error("invalid character " + describeCharacter(text, offset) +
                      " after top-level value at " + place.Describe());
}

}  // namespace json
