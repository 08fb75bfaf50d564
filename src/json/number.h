#pragma once

#include <string>
#include <string_view>

// Number texts: reading a literal into a double, and writing a number back.
namespace json {

// The double nearest to a literal of the JSON number grammar; beyond the
// double range it is an infinity, below it a zero of the literal's sign.
double NumberValue(std::string_view literal);

// Appends the number: its shortest round-trip form (plain notation for zero
// and magnitudes from 1e-6 up to below 1e21, exponent form otherwise), unless
// that form's decimal value differs from the literal's; then the literal as
// it was written. An empty literal stands for a number made in code.
void AppendNumber(std::string& out, double value, std::string_view literal);

}  // namespace json
