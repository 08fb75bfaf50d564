#pragma once

// The tree builder of the readers. Internal to the readers.

#include <string_view>

#include "json/json.h"

namespace json {

// What becomes of a string that cannot be held as text (one with bytes that
// are not valid UTF-8 or an escaped lone surrogate): kKeepLiteral holds it as
// kLiteralMark and its literal, kReplace decodes each such byte and surrogate
// to U+FFFD.
enum class Strings { kKeepLiteral, kReplace };

// Builds the tree of text, which must be white space and then exactly one
// JSON value as the scanner accepted it, with nothing after the value.
// The builder checks nothing that the scanner has checked; its assertions
// (in builds with them on) state what it relies on. It works iteratively:
// nesting costs heap, not stack. Objects keep every member in document
// order, duplicates included.
Value BuildValue(std::string_view text, Strings strings);

}  // namespace json
