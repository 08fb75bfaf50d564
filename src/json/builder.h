#pragma once

// The tree builder of the readers. Internal to the readers.

#include <string_view>

#include "json/json.h"

namespace json {

// How strings are decoded. Both turn an escaped lone surrogate into U+FFFD;
// kKeepBytes keeps bytes that are not valid UTF-8 as they are, kReplaceBytes
// turns each of them into U+FFFD.
enum class Strings { kKeepBytes, kReplaceBytes };

// Builds the tree of text, which must be white space and then exactly one
// JSON value as the scanner accepted it, with nothing after the value.
// The builder checks nothing that the scanner has checked; its assertions
// (in builds with them on) state what it relies on. It works iteratively:
// nesting costs heap, not stack. Objects keep every member in document
// order, duplicates included.
Value BuildValue(std::string_view text, Strings strings);

}  // namespace json
