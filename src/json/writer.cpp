#include <algorithm>
#include <utility>

#include "json/json.h"
#include "json/number.h"
#include "text/text.h"

namespace json {

namespace {

// For each ASCII byte, the letter of its short escape, 'u' for the \u00XX
// form, or 0 when it stands as itself; '<', '>' and '&' are marked 'h' and
// escaped only in HTML-safe mode.
struct EscapeTable {
  char code[128];
  constexpr EscapeTable() : code() {
    for (int c = 0; c < 0x20; ++c) code[c] = 'u';
    for (auto [c, letter] : {std::pair{'\b', 'b'},
                             {'\f', 'f'},
                             {'\n', 'n'},
                             {'\r', 'r'},
                             {'\t', 't'},
                             {'"', '"'},
                             {'\\', '\\'},
                             {'<', 'h'},
                             {'>', 'h'},
                             {'&', 'h'}}) {
      code[static_cast<unsigned char>(c)] = letter;
    }
  }
};
constexpr EscapeTable kEscapes;

void appendUnicodeEscape(std::string& out, char32_t c) {
  out += "\\u";
  text::AppendHex(out, c, 4);
}

void appendAsciiEscape(std::string& out, unsigned char c, char code) {
  if (code == 'u' || code == 'h') {
    appendUnicodeEscape(out, c);
    return;
  }
  out += '\\';
  out += code;
}

// Whether a decoded non-ASCII character must be escaped: an invalid byte,
// or a line or paragraph separator, which JavaScript does not allow raw.
bool needsEscape(text::Rune r) {
  return (r.code == text::kInvalid && r.width == 1) || r.code == 0x2028 || r.code == 0x2029;
}

// A string of the document: a literal kept by the reader goes back as it
// stood.
void appendString(std::string& out, std::string_view s) {
  if (s.empty() || s[0] != kLiteralMark) {
    AppendQuoted(out, s, true);
    return;
  }
  out += '"';
  out.append(s.substr(1));
  out += '"';
}

class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}
  void Write(const Value& v, size_t depth);

 private:
  void writeArray(const Array& elements, size_t depth);
  void writeObject(const Object& members, size_t depth);
  size_t sortedMembers(const Object& members);
  void indent(size_t depth) { out_.append(2 * depth, ' '); }

  std::string& out_;
  // The members of the objects being written, in writing order; each object
  // uses a range at the end, so nested objects share one allocation.
  std::vector<const Member*> order_;
};

void Encoder::Write(const Value& v, size_t depth) {
  switch (v.type) {
    case Type::kNull:
      out_ += "null";
      break;
    case Type::kBool:
      out_ += v.boolean ? "true" : "false";
      break;
    case Type::kNumber:
      AppendNumber(out_, v.number, v.str);
      break;
    case Type::kString:
      appendString(out_, v.str);
      break;
    case Type::kArray:
      writeArray(v.array, depth);
      break;
    case Type::kObject:
      writeObject(v.object, depth);
      break;
  }
}

void Encoder::writeArray(const Array& elements, size_t depth) {
  if (elements.empty()) {
    out_ += "[]";
    return;
  }
  out_ += "[\n";
  for (size_t i = 0; i < elements.size(); ++i) {
    indent(depth + 1);
    Write(elements[i], depth + 1);
    out_ += i + 1 < elements.size() ? ",\n" : "\n";
  }
  indent(depth);
  out_ += ']';
}

// Pushes the members to write onto order_, sorted by key bytes; of several
// members with one key only the last counts. Returns where the range starts.
size_t Encoder::sortedMembers(const Object& members) {
  const size_t begin = order_.size();
  bool ascending = true;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0 && !(members[i - 1].first < members[i].first)) ascending = false;
    order_.push_back(&members[i]);
  }
  if (ascending) return begin;
  auto first = order_.begin() + std::ptrdiff_t(begin);
  std::stable_sort(first, order_.end(),
                   [](const Member* a, const Member* b) { return a->first < b->first; });
  // Keep the last of each run of equal keys.
  auto kept =
      std::unique(std::make_reverse_iterator(order_.end()), std::make_reverse_iterator(first),
                  [](const Member* a, const Member* b) { return a->first == b->first; });
  order_.erase(first, kept.base());
  return begin;
}

void Encoder::writeObject(const Object& members, size_t depth) {
  if (members.empty()) {
    out_ += "{}";
    return;
  }
  const size_t begin = sortedMembers(members);
  const size_t end = order_.size();
  out_ += "{\n";
  for (size_t i = begin; i < end; ++i) {
    const Member& m = *order_[i];
    indent(depth + 1);
    appendString(out_, m.first);
    out_ += ": ";
    Write(m.second, depth + 1);
    out_ += i + 1 < end ? ",\n" : "\n";
  }
  order_.resize(begin);
  indent(depth);
  out_ += '}';
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, bool html_safe) {
  out += '"';
  size_t run = 0;  // start of the bytes not yet appended
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const char code = kEscapes.code[c];
      if (code == 0 || (code == 'h' && !html_safe)) {
        ++i;
        continue;
      }
      out.append(s.data() + run, i - run);
      appendAsciiEscape(out, c, code);
      run = ++i;
      continue;
    }
    const text::Rune r = text::DecodeRune(s.substr(i));
    if (!needsEscape(r)) {
      i += r.width;
      continue;
    }
    out.append(s.data() + run, i - run);
    appendUnicodeEscape(out, r.width == 1 ? char32_t(0xFFFD) : r.code);
    run = i += r.width;
  }
  out.append(s.data() + run, i - run);
  out += '"';
}

std::string Encode(const Value& v) {
  std::string out;
  Encoder(out).Write(v, 0);
  return out;
}

}  // namespace json
