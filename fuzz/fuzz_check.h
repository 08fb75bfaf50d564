#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "json/json.h"
#include "text/text.h"

// Helpers shared by the fuzz targets.
namespace fuzzcheck {

inline void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// s with every byte that starts no valid UTF-8 sequence replaced by U+FFFD,
// which is what the writers make of such bytes.
inline std::string ValidUtf8(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    text::Rune r = text::DecodeRune(s);
    text::AppendUtf8(out, r.code);
    s.remove_prefix(r.width);
  }
  return out;
}

inline bool SameNumber(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The document as a reader of the written file sees it: each object holding
// the last member of every name, in key order, and numbers by their value
// alone.
inline json::Value Canon(const json::Value& v) {
  json::Value out = v;
  switch (v.type) {
    case json::Type::kNumber:
      out.str.clear();
      break;
    case json::Type::kArray:
      for (json::Value& e : out.array) e = Canon(e);
      break;
    case json::Type::kObject: {
      std::map<std::string, json::Value> last;
      for (const auto& [key, value] : v.object) last[key] = Canon(value);
      out.object.clear();
      for (const auto& [key, value] : last) out.object.push_back(json::Member(key, value));
      break;
    }
    default:
      break;
  }
  return out;
}

// Whether s is text (valid UTF-8) or a literal that the reader kept.
inline bool TextOrLiteral(std::string_view s) {
  return (!s.empty() && s[0] == json::kLiteralMark) || ValidUtf8(s) == s;
}

// Whether every string and key of v is text or a kept literal.
inline bool HeldExactly(const json::Value& v) {
  if (v.type == json::Type::kString) return TextOrLiteral(v.str);
  for (const json::Value& e : v.array) {
    if (!HeldExactly(e)) return false;
  }
  for (const auto& [key, value] : v.object) {
    if (!TextOrLiteral(key) || !HeldExactly(value)) return false;
  }
  return true;
}

// Whether a and b are the same tree: same members in the same order, same
// bytes in strings and number literals, numbers of the same bits.
inline bool Same(const json::Value& a, const json::Value& b) {
  if (a.type != b.type || a.boolean != b.boolean || !SameNumber(a.number, b.number) ||
      a.str != b.str || a.array.size() != b.array.size() || a.object.size() != b.object.size()) {
    return false;
  }
  for (size_t i = 0; i < a.array.size(); ++i) {
    if (!Same(a.array[i], b.array[i])) return false;
  }
  for (size_t i = 0; i < a.object.size(); ++i) {
    if (a.object[i].first != b.object[i].first || !Same(a.object[i].second, b.object[i].second)) {
      return false;
    }
  }
  return true;
}

}  // namespace fuzzcheck
