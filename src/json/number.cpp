#include "json/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace json {

namespace {

bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// A decimal number as sign, significant digits without leading or trailing
// zeros (none for zero), and the place of the decimal point: the value is
// 0.DIGITS times ten to the power point.
struct Decimal {
  bool negative = false;
  std::string digits;
  std::int64_t point = 0;

  bool operator==(const Decimal&) const = default;
};

// Reads a text of the number grammar (an optional exponent sign included,
// as std::to_chars writes it). The exponent saturates far beyond any double.
Decimal toDecimal(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') d.negative = true, ++i;
  std::int64_t integer_digits = 0;
  for (; i < s.size() && isDigit(static_cast<unsigned char>(s[i])); ++i, ++integer_digits)
    d.digits += s[i];
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && isDigit(static_cast<unsigned char>(s[i])); ++i) d.digits += s[i];
  }
  std::int64_t exponent = 0;
  bool exponent_negative = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    for (; i < s.size() && isDigit(static_cast<unsigned char>(s[i])); ++i) {
      if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
  }
  d.point = integer_digits + (exponent_negative ? -exponent : exponent);
  size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    d.digits.clear();
    d.point = 0;
    return d;
  }
  d.digits.erase(0, lead);
  d.point -= std::int64_t(lead);
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  return d;
}

Decimal shortestDecimal(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return toDecimal(std::string_view(buf, size_t(r.ptr - buf)));
}

void appendExponentForm(std::string& out, const Decimal& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  const std::int64_t exponent = d.point - 1;
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

void appendPlainForm(std::string& out, const Decimal& d) {
  const auto n = std::int64_t(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(size_t(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(size_t(d.point - n), '0');
  } else {
    out.append(d.digits, 0, size_t(d.point));
    out += '.';
    out.append(d.digits, size_t(d.point));
  }
}

void appendShortest(std::string& out, const Decimal& d) {
  if (d.negative) out += '-';
  if (d.digits.empty()) {
    out += '0';
  } else if (d.point - 1 < -6 || d.point - 1 >= 21) {
    appendExponentForm(out, d);
  } else {
    appendPlainForm(out, d);
  }
}

// Whether literal is an integer that a double holds exactly and that is
// already in its shortest form, the common case, which needs no conversion.
bool isShortInteger(std::string_view literal) {
  const std::string_view digits = literal.substr(literal.starts_with('-') ? 1 : 0);
  return !digits.empty() && digits.size() <= 15 && (digits[0] != '0' || digits.size() == 1) &&
         digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

double NumberValue(std::string_view literal) {
  double value = 0;
  auto r = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (r.ec != std::errc::result_out_of_range) return value;
  const Decimal d = toDecimal(literal);
  value = d.point > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return d.negative ? -value : value;
}

void AppendNumber(std::string& out, double value, std::string_view literal) {
  if (isShortInteger(literal)) {
    out += literal;
    return;
  }
  if (!std::isfinite(value)) {
    // Only a literal beyond the double range gets here; a number made in
    // code that JSON cannot express is written as null.
    out += literal.empty() ? std::string_view("null") : literal;
    return;
  }
  const Decimal shortest = shortestDecimal(value);
  if (!literal.empty() && toDecimal(literal) != shortest) {
    out += literal;
    return;
  }
  appendShortest(out, shortest);
}

}  // namespace json
