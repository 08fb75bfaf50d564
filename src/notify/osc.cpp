#include "notify/osc.h"

namespace notify {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// s with each ";" turned into "\;", so that a terminal does not take it for a
// field separator. Nothing else is changed: backslashes are not doubled.
std::string escapeOSCField(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ';') out += '\\';
    out += c;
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
  seq += escapeOSCField(body);
  seq += kBel;
  return seq;
}

}  // namespace notify
