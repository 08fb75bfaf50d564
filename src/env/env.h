#pragma once

#include <string>

// The process environment.
namespace env {

// The environment variable, or "" when it is unset.
std::string Get(const char* name);

}  // namespace env
