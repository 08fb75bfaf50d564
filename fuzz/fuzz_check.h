#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
  switch (v.type()) {
    case json::Type::kNumber:
      return json::Value::MakeNumber(v.number());
    case json::Type::kString:
      return json::Value::MakeString(v.str());
    case json::Type::kArray: {
      std::vector<json::Value> elements;
      for (const json::Value& e : v.elements()) elements.push_back(Canon(e));
      return json::Value::MakeArray(std::move(elements));
    }
    case json::Type::kObject: {
      std::map<std::string, json::Value> last;
      for (const auto& [key, value] : v.members()) last[key] = Canon(value);
      std::vector<json::Member> members;
      for (const auto& [key, value] : last) members.push_back(json::Member(key, value));
      return json::Value::MakeObject(std::move(members));
    }
    default:
      return v;
  }
}

// Whether s is text (valid UTF-8) or a literal that the reader kept.
inline bool TextOrLiteral(std::string_view s) {
  return (!s.empty() && s[0] == json::kLiteralMark) || ValidUtf8(s) == s;
}

// Whether every string and key of v is text or a kept literal.
inline bool HeldExactly(const json::Value& v) {
  if (v.is_string()) return TextOrLiteral(v.str());
  for (const json::Value& e : v.elements()) {
    if (!HeldExactly(e)) return false;
  }
  for (const auto& [key, value] : v.members()) {
    if (!TextOrLiteral(key) || !HeldExactly(value)) return false;
  }
  return true;
}

// Whether a and b are the same tree: same members in the same order, same
// bytes in strings and number literals, numbers of the same bits.
inline bool Same(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Type::kNull:
      return true;
    case json::Type::kBool:
      return a.boolean() == b.boolean();
    case json::Type::kNumber:
      return SameNumber(a.number(), b.number()) && a.literal() == b.literal();
    case json::Type::kString:
      return a.str() == b.str();
    case json::Type::kArray: {
      const std::vector<json::Value> x = a.elements(), y = b.elements();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Same(x[i], y[i])) return false;
      }
      return true;
    }
    case json::Type::kObject: {
      const std::vector<json::Member> x = a.members(), y = b.members();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first || !Same(x[i].second, y[i].second)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace fuzzcheck
