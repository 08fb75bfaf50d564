#pragma once

#include <string>

// The process environment.
namespace fsys {

// The environment variable, or "" when it is unset.
std::string Getenv(const char* name);

}  // namespace fsys
