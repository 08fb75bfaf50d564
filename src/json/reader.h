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

// A read text and its values, one node each in document order (an object's
// key before its value). A node is 4 bytes whatever the value, so a tree
// costs a few times its text: for a scalar, the offset of its first byte,
// which tells its kind; for an array or object, kContainer, kObject for an
// object, and the number of nodes within it.
struct Tree {
  static constexpr std::uint32_t kContainer = 1u << 31;
  static constexpr std::uint32_t kObject = 1u << 30;

  std::string text;
  std::vector<std::uint32_t> nodes;

  Type type(std::uint32_t i) const;
  bool boolean(std::uint32_t i) const { return text[nodes[i]] == 't'; }
  // The nodes a node spans, itself included.
  std::uint32_t span(std::uint32_t i) const {
    const std::uint32_t n = nodes[i];
    return n & kContainer ? (n & (kObject - 1)) + 1 : 1;
  }
  // Calls f with each element of an array, or with the key of each member
  // of an object (its value is the node after the key).
  template <class F>
  void forEach(std::uint32_t container, F f) const {
    const std::uint32_t end = container + span(container);
    const std::uint32_t step = type(container) == Type::kObject ? 1 : 0;
    for (std::uint32_t i = container + 1; i < end; i += step + span(i + step)) f(i);
  }
  // A string's literal between its quotation marks, escapes as written.
  std::string_view literal(std::uint32_t i) const;
  // A number's literal.
  std::string_view number(std::uint32_t i) const;
  // Whether a string is plain text that stands for itself: no escapes,
  // ASCII only.
  bool plain(std::uint32_t i) const;
  // Decodes a string into out and gives its StringFlags.
  std::uint8_t decode(std::uint32_t i, std::string& out) const;
  // A string as Value::str gives it.
  std::string held(std::uint32_t i) const;
  // Whether a string node holds exactly key.
  bool equals(std::uint32_t i, std::string_view key) const;
};

}  // namespace json
