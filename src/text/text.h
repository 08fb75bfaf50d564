#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text helpers over UTF-8 byte strings.
namespace text {

// One decoded character; an invalid or truncated sequence decodes as
// kInvalid with width 1, so the scan resumes at the next byte.
struct Rune {
  char32_t code;
  size_t width;
};
inline constexpr char32_t kInvalid = 0xFFFD;

Rune DecodeRune(std::string_view s);
void AppendUtf8(std::string& out, char32_t code);

// Unicode white space: tab to carriage return, space, U+0085, U+00A0 and the
// separators of category Z.
bool IsSpace(char32_t code);
std::string_view TrimSpace(std::string_view s);

// The C0 controls, DEL and the C1 controls (U+0080 to U+009F).
constexpr bool IsControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The text in double quotes with Go-style escapes: quote and backslash,
// control characters, invalid bytes as \xHH, non-printable characters as
// \uHHHH (\UHHHHHHHH above U+FFFF); printable non-ASCII characters stay as
// they are. Printable is what Unicode calls a letter, mark, number,
// punctuation or symbol, and the ASCII space.
std::string Quote(std::string_view s);

// The lower-case hexadecimal digit of value's lowest four bits.
constexpr char HexDigit(unsigned value) {
  return "0123456789abcdef"[value & 0xF];
}
// Appends value as digits lower-case hexadecimal digits, the most significant
// first, leading zeros kept.
void AppendHex(std::string& out, char32_t value, int digits);

// The message with an ASCII capital at its start lower-cased, so that it reads
// on after a prefix ("open PATH: no such file or directory").
std::string LowerFirstLetter(std::string message);

// Whether key equals the ASCII name under simple case folding: ASCII letters
// fold, and U+017F and U+212A fold to s and k.
bool EqualFoldAscii(std::string_view key, std::string_view ascii_name);

// Whether word, lower-cased character by character by the simple mapping,
// equals the ASCII text target (U+0130 lowers to i and U+212A to k).
bool LowerEqualsAscii(std::string_view word, std::string_view target);

}  // namespace text
