#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Lexical path handling: nothing here looks at the file system.
namespace fsys {

// Lexical clean: collapses slashes, drops "." elements, resolves ".." against
// the element before it, removes a trailing slash. "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins non-empty elements with "/" and cleans the result; all empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The path without its last element, cleaned ("." for a bare name).
std::string DirName(std::string_view path);

}  // namespace fsys
