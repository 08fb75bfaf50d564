#pragma once

// The JSON grammar, checked byte by byte as the input arrives: the scanner
// that vouches for a value before the builder makes a tree of it, and the
// byte classes both of them use. Internal to the readers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.h"

namespace json {

inline bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

inline bool IsHex(unsigned char c) {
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
inline constexpr StringStops kStops;

// A validating scanner of the JSON grammar that is fed bytes as they arrive
// and tells when the first value is complete. It keeps no text: the value's
// bytes are parsed again once the scanner has vouched for them.
class Scanner {
 public:
  enum class Status { kMore, kDone, kError };

  // Told where the top-level value starts and where the members of a
  // top-level object lie, as the scan finds them; offsets count as Feed's.
  class Watcher {
   public:
    virtual ~Watcher() = default;
    // The first byte of the top-level value.
    virtual void TopBegins(unsigned char first) = 0;
    // The opening quotation mark of a member's key, and the offset just past
    // its closing one.
    virtual void KeyBegins(size_t offset) = 0;
    virtual void KeyEnds(size_t end) = 0;
    // The first byte of the member's value, and the offset just past it
    // (known for a number only once the byte after it is scanned).
    virtual void MemberValueBegins(size_t offset) = 0;
    virtual void MemberValueEnds(size_t end) = 0;
  };

  Scanner() = default;
  explicit Scanner(Watcher* watcher) : watcher_(watcher) {}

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
  // Once failed: whether a container opened beyond kMaxDepth.
  bool too_deep() const { return too_deep_; }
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

  Status step(unsigned char c, size_t offset);
  Status beginValue(unsigned char c, size_t offset);
  Status openContainer(char kind, size_t offset);
  Status closeContainer(size_t offset);
  Status endValue(size_t offset);
  Status stepAfterValue(unsigned char c, size_t offset);
  Status stepString(unsigned char c, size_t offset);
  Status stepNumber(unsigned char c, size_t offset);
  Status stepLiteral(unsigned char c, size_t offset);
  Status fail(size_t offset, std::string context);
  bool inTopObject() const { return stack_.size() == 1 && stack_[0] == '{'; }

  Watcher* watcher_ = nullptr;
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
  bool too_deep_ = false;
  std::string error_context_;
};

// Where the next byte of a text lies: its line and column, counting
// characters from 1.
struct Place {
  size_t line = 1;
  size_t column = 1;

  // Moves on past bytes.
  void Pass(std::string_view bytes);
  // "line L, column C".
  std::string Describe() const;
};

// The error of a failed scan. text holds the input from offset base on, at
// least up to the offending byte, and place is where base lies: "invalid
// character 'x' after object key at line 3, column 7", or for nesting beyond
// kMaxDepth "line 1, column 1001: " wrapped around TooDeepError().
error::Error ScanError(const Scanner& scan, std::string_view text, size_t base = 0,
                       Place place = {});

// The cause of every error for nesting beyond kMaxDepth.
error::Error TooDeepError();

// The error for a byte other than white space at offset of text, after the
// top-level value.
error::Error TrailingError(std::string_view text, size_t offset);

}  // namespace json
