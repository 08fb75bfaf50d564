#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

// Errors of the platform in its own form: the operation, the path and the
// system's reason.
namespace error {

// The system's reason for errno, in lower case ("no such file or directory").
std::string Reason(int errnum);

// "OP PATH: reason", as every failure of a system call on a path reads.
Error PathError(std::string_view op, std::string_view path, int errnum);

}  // namespace error
