#pragma once

#include <string_view>

#include "config/config.h"
#include "error/error.h"

namespace config {

// Parses doc as TOML and applies the keys that name settings over cfg. The
// whole document is parsed first, so a syntax fault is reported in
// preference to a value of the wrong type.
[[nodiscard]] error::Error Overlay(std::string_view doc, Config& cfg);

}  // namespace config
