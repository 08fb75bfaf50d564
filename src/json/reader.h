#pragma once

// The one JSON reader, of whole texts and of streams, and the tree it builds
// of a text. Internal to json.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace json {

// What a string node holds besides plain text bytes.
enum StringFlags : std::uint8_t {
  kEscaped = 1,  // a backslash escape: the text must be decoded
  kNotText = 2,  // invalid UTF-8 or a lone surrogate: held as its literal
  kTooLong = 4,  // longer than asked for: not kept
};

// One value of a read text, in document order (an object's key before its
// value): 8 bytes whatever the value, so a tree costs a few times the text.
struct Node {
  // A scalar's first byte in the text (a string's just after its opening
  // quotation mark); for an array or object, the number of nodes within it.
  std::uint32_t at;
  Type type;
  // A string's StringFlags; a boolean's value.
  std::uint8_t flags;
};

struct Tree {
  std::string text;
  std::vector<Node> nodes;

  // The nodes a node spans, itself included.
  std::uint32_t span(std::uint32_t i) const {
    const Node& n = nodes[i];
    return n.type == Type::kArray || n.type == Type::kObject ? n.at + 1 : 1;
  }
  // Calls f with each element of an array, or with the key of each member
  // of an object (its value is the node after the key).
  template <class F>
  void forEach(std::uint32_t container, F f) const {
    const std::uint32_t end = container + span(container);
    const std::uint32_t step = nodes[container].type == Type::kObject ? 1 : 0;
    for (std::uint32_t i = container + 1; i < end; i += step + span(i + step)) f(i);
  }
  // A string's literal between its quotation marks, escapes as written.
  std::string_view literal(std::uint32_t i) const;
  // A number's literal.
  std::string_view number(std::uint32_t i) const;
  // A string as Value::str gives it.
  std::string held(std::uint32_t i) const;
  // Whether a string node holds exactly key.
  bool equals(std::uint32_t i, std::string_view key) const;
};

// Decodes the literal of a string (between its quotation marks), which the
// reader has accepted, leniently.
std::string Decode(std::string_view literal);

}  // namespace json
