#include "notify/osc.h"

namespace notify {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
// U+FF1B FULLWIDTH SEMICOLON.
constexpr std::string_view kFullwidthSemicolon = "\xEF\xBC\x9B";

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

}  // namespace

std::string BuildSequence(std::string_view protocol, std::string_view title,
                          std::string_view body) {
  std::string seq;
  seq.reserve(16 + title.size() + body.size());
  seq += kEsc;
  if (protocol == "osc9") {
    seq += "]9;";
  } else {
    seq += "]777;notify;";
    seq += escapeOSCField(title);
    seq += ';';
  }
  seq += body;
  seq += kBel;
  return seq;
}

}  // namespace notify
