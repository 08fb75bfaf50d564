/*
 * Works on UTF-8 byte strings one character at a time. TrimSpace, Quote and the two ASCII
 * comparisons decode the next character with DecodeRune and then cut off as many bytes as it
 * reports, so their loops end only because a non-empty string gives a width of at least 1. Quote
 * also depends on the generated table of printable ranges, whose order is checked at compile time.
 * The functions share no mutable state.
 */
#include "text/text.h"

#include <algorithm>
#include <iterator>

#include "text/printable_table.h"

namespace text {

namespace {

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The prefix fixes how many digits a reader expects, so the two go together: x with 2, u with 4, U
// with 8.
void appendHexEscape(std::string& out, char prefix, char32_t value, int digits) {
  out += '\\';
  out += prefix;
  AppendHex(out, value, digits);
}

// The binary search below needs the generated ranges in order, apart and
// above ASCII.
constexpr bool rangesAreSorted() {
  // Holds the lowest start the next range may have. After a range ending at 0x100 that is 0x102,
  // so ranges that merely touch are refused as well as overlapping ones.
  char32_t next = 0x80;
  for (const CodeRange& r : kPrintableRanges) {
    if (r.first < next || r.last < r.first) return false;
    next = r.last + 2;
  }
  return true;
}
static_assert(rangesAreSorted());

// ASCII's printable characters, space included, and above ASCII what Unicode
// calls a letter, mark, number, punctuation or symbol.
bool isPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // Finds the first range that starts beyond c, so only the range before it can contain c. When
  // there is none before it, c lies below the whole table.
  auto after = std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), c,
                                [](char32_t code, const CodeRange& r) { return code < r.first; });
  return after != std::begin(kPrintableRanges) && c <= std::prev(after)->last;
}

// Beyond ASCII only the two characters whose simple lower case is an ASCII letter are mapped.
// Others come back unchanged, which is enough because results are compared with ASCII only.
char32_t lowerSimple(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c == 0x0130) return 'i';
  if (c == 0x212A) return 'k';
  return c;
}

bool foldsTo(char32_t c, char ascii) {
  char32_t lower = lowerSimple(c);
  char32_t target = lowerSimple(char32_t(static_cast<unsigned char>(ascii)));
  // U+0130 is kept out because lowerSimple turns it into i, while simple folding leaves it alone.
  // U+017F is already lower case, so it needs the test of its own below.
  if (lower == target && c != 0x0130) return true;
  return c == 0x017F && target == 's';
}

// Whether text, character by character, matches the ASCII text under same.
template <class Same>
bool matchesAscii(std::string_view text, std::string_view ascii, Same same) {
  size_t i = 0;
  while (!text.empty()) {
    // Text is left over but the name has run out. The opposite case, a text that is too short, is
    // caught by the final comparison.
    if (i == ascii.size()) return false;
    Rune r = DecodeRune(text);
    text.remove_prefix(r.width);
    if (!same(r.code, ascii[i++])) return false;
  }
  return i == ascii.size();
}

}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kInvalid, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t width;
  char32_t code;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the invalid case with
  // stray continuation bytes and 0xF5 upwards.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, code = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, code = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  if (s.size() < width) return {kInvalid, 1};
  for (size_t i = 1; i < width; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return {kInvalid, 1};
    // Each continuation byte adds six bits: E2 80 94 goes from 0x2 to 0x80 to 0x2014.
    code = (code << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 yields 0, below 0x800. F4 90 80 80 yields
  // 0x110000, above the Unicode limit.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {kInvalid, 1};
  return {code, width};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits give 3, the low six bits 0x29.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool IsSpace(char32_t c) {
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (r.width == 1 && r.code == kInvalid) break;
    if (!IsSpace(r.code)) break;
    s.remove_prefix(r.width);
  }
  while (!s.empty()) {
    size_t start = s.size() - 1;
    // Steps back over at most three continuation bytes, since a character has at most four bytes.
    while (start > 0 && s.size() - start < 4 &&
           isContinuation(static_cast<unsigned char>(s[start]))) {
      --start;
    }
    Rune r = DecodeRune(s.substr(start));
    // The character must reach exactly to the end. In a space followed by a stray 0x80, decoding
    // covers one of two bytes, so nothing is trimmed.
    if (r.width != s.size() - start || !IsSpace(r.code)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    std::string_view raw = s.substr(0, r.width);
    s.remove_prefix(r.width);
    // The width tells a broken byte from a real U+FFFD, which decodes to the same code with width
    // 3.
    if (r.code == kInvalid && r.width == 1) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(raw[0]), 2);
    } else if (r.code == '"' || r.code == '\\') {
      out += '\\';
      out += char(r.code);
    } else if (isPrintable(r.code)) {
      out.append(raw);
    } else {
      switch (r.code) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          // C1 controls are characters, not single bytes, so U+0085 takes the four-digit form.
          if (r.code < 0x20 || r.code == 0x7F) {
            appendHexEscape(out, 'x', r.code, 2);
          } else if (r.code < 0x10000) {
            appendHexEscape(out, 'u', r.code, 4);
          } else {
            appendHexEscape(out, 'U', r.code, 8);
          }
      }
    }
  }
  out += '"';
  return out;
}

bool EqualFoldAscii(std::string_view key, std::string_view ascii_name) {
  return matchesAscii(key, ascii_name, foldsTo);
}

bool LowerEqualsAscii(std::string_view word, std::string_view target) {
  // The target is compared as it stands, so a capital in it can never match.
  return matchesAscii(word, target, [](char32_t c, char ascii) {
    return lowerSimple(c) == char32_t(static_cast<unsigned char>(ascii));
  });
}

void AppendHex(std::string& out, char32_t value, int digits) {
  // Value 0xAB with 4 digits is shifted by 12, 8, 4 and 0, giving 00ab. Digits above the count are
  // dropped.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HexDigit(value >> shift);
}

std::string LowerFirstLetter(std::string message) {
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') {
    message[0] = char(message[0] - 'A' + 'a');
  }
  return message;
}

}  // namespace text
