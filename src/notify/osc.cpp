#include "notify/osc.h"

#include "text/text.h"

namespace notify {
namespace {

constexpr char kBel = '\x07';
// U+FF1B FULLWIDTH SEMICOLON.
constexpr std::string_view kFullwidthSemicolon = "\xEF\xBC\x9B";
// U+2026 HORIZONTAL ELLIPSIS, which ends a text that was cut.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

constexpr std::string_view kOsc9Start = "\x1b]9;";
constexpr std::string_view kOsc777Start = "\x1b]777;notify;";

// Terminals keep only so much of an OSC: some cut it and print the rest on
// the screen, some drop it whole, some swallow what follows it. A sequence
// of at most kSequenceBound bytes, ESC to BEL, is taken whole by all of them.
constexpr size_t kSequenceBound = 1024;
constexpr size_t kTitleBound = 256;

// The text with nothing in it that a terminal would act on: a BEL or ESC
// would end the sequence early and the rest would reach the screen. Tab,
// line feed and carriage return become a space, every other control
// character and each byte that belongs to no valid UTF-8 sequence a "?".
std::string clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    text::Rune r = text::DecodeRune(s);
    if (r.code == text::kInvalid && r.width == 1) {
      out += '?';
    } else if (r.code == '\t' || r.code == '\n' || r.code == '\r') {
      out += ' ';
    } else if (text::IsControl(r.code)) {
      out += '?';
    } else {
      out.append(s.substr(0, r.width));
    }
    s.remove_prefix(r.width);
  }
  return out;
}

// The OSC 777 title with each ";" turned into a fullwidth semicolon. Terminals
// take the title up to the first ";" and everything after it as the body, and
// none of them undoes a backslash, so a ";" cannot be carried in the title.
std::string escapeOSCField(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    if (c == ';') {
      out += kFullwidthSemicolon;
    } else {
      out += c;
    }
  }
  return out;
}

// A valid UTF-8 text of more than bound bytes becomes its longest prefix of
// whole characters that leaves room for the ellipsis, then the ellipsis; a
// text within its bound stays as it is.
std::string cut(std::string s, size_t bound) {
  if (s.size() <= bound) return s;
  const size_t room = bound - kEllipsis.size();
  size_t end = 0;
  while (end < room) {
    const size_t width = text::DecodeRune(std::string_view(s).substr(end)).width;
    if (end + width > room) break;
    end += width;
  }
  s.resize(end);
  s += kEllipsis;
  return s;
}

}  // namespace

std::string BuildSequence(std::string_view protocol, std::string_view title,
                          std::string_view body) {
  std::string seq;
  if (protocol == "osc9") {
    seq += kOsc9Start;
    seq += cut(clean(body), kSequenceBound - kOsc9Start.size() - 1);
  } else {
    const std::string title_field = cut(escapeOSCField(clean(title)), kTitleBound);
    seq += kOsc777Start;
    seq += title_field;
    seq += ';';
    seq += cut(clean(body), kSequenceBound - kOsc777Start.size() - title_field.size() - 2);
  }
  seq += kBel;
  return seq;
}

}  // namespace notify
