#pragma once

#include <string>
#include <string_view>

namespace config {

// The full dotted name, as written, of the last key or table header that the
// document prefix completes; empty when it completes none. Used only to name
// the place of a syntax fault, so it never judges the syntax itself.
std::string LastKey(std::string_view prefix);

}  // namespace config
