#include "json/builder.h"

#include <cassert>
#include <vector>

#include "json/number.h"
#include "json/scanner.h"
#include "text/text.h"

namespace json {

namespace {

class Builder {
 public:
  Builder(std::string_view text, Strings strings)
      : p_(text.data()),
        end_(text.data() + text.size()),
        keep_literal_(strings == Strings::kKeepLiteral) {}
  Value Build();

 private:
  void skipSpace() {
    while (p_ < end_ && IsSpace(static_cast<unsigned char>(*p_))) ++p_;
  }
  // The byte at p_, which the scanner vouched is there.
  char peek() const {
    assert(p_ < end_);
    return *p_;
  }
  // Steps over the byte at p_, which must be c.
  void expect([[maybe_unused]] char c) {
    assert(peek() == c);
    ++p_;
  }
  void expectWord(std::string_view word) {
    assert(size_t(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word);
    p_ += word.size();
  }
  Value* openSlot(Value& container);
  void readScalar(Value& v);
  void readString(std::string& out);
  void readEscape(std::string& out);
  char32_t readEscapedCode();
  char32_t readHex4();
  void readNonAscii(std::string& out);
  void readNumber(Value& v);

  const char* p_;
  const char* end_;
  const bool keep_literal_;
  bool lossy_ = false;  // the string being read is not held exactly
};

Value Builder::Build() {
  Value root;
  std::vector<Value*> open;  // containers whose closer is still ahead
  Value* slot = &root;
  for (;;) {
    skipSpace();
    const char c = peek();
    if (c == '{' || c == '[') {
      ++p_;
      slot->type = c == '{' ? Type::kObject : Type::kArray;
      skipSpace();
      if (peek() != '}' && peek() != ']') {
        open.push_back(slot);
        assert(open.size() <= size_t(kMaxDepth));
        slot = openSlot(*slot);
        continue;
      }
      expect(c == '{' ? '}' : ']');
    } else {
      readScalar(*slot);
    }
    // A value is complete: go on after it, closing containers as they end.
    for (;;) {
      if (open.empty()) {
        assert(p_ == end_);
        return root;
      }
      skipSpace();
      Value& top = *open.back();
      if (peek() == ',') {
        ++p_;
        slot = openSlot(top);
        break;
      }
      expect(top.type == Type::kObject ? '}' : ']');
      open.pop_back();
    }
  }
}

// Adds the next element or member to the container and returns its value.
Value* Builder::openSlot(Value& container) {
  if (container.type == Type::kArray) return &container.array.emplace_back();
  assert(container.type == Type::kObject);
  skipSpace();
  // Built from explicit parts: clang 14 with libstdc++ 12 takes the pair for
  // one that cannot be default-constructed.
  Member& m = container.object.emplace_back(std::string(), Value());
  readString(m.first);
  skipSpace();
  expect(':');
  return &m.second;
}

void Builder::readScalar(Value& v) {
  switch (peek()) {
    case '"':
      v.type = Type::kString;
      readString(v.str);
      return;
    case 't':
      expectWord("true");
      v = Value::MakeBool(true);
      return;
    case 'f':
      expectWord("false");
      v = Value::MakeBool(false);
      return;
    case 'n':
      expectWord("null");
      return;
    default:
      readNumber(v);
  }
}

void Builder::readString(std::string& out) {
  expect('"');
  const char* literal = p_;
  lossy_ = false;
  for (;;) {
    const char* run = p_;
    while (p_ < end_ && !kStops.lenient[static_cast<unsigned char>(*p_)]) ++p_;
    out.append(run, size_t(p_ - run));
    const char c = peek();
    if (c == '"') {
      if (lossy_ && keep_literal_) {
        out.assign(1, kLiteralMark);
        out.append(literal, size_t(p_ - literal));
      }
      ++p_;
      return;
    }
    assert(static_cast<unsigned char>(c) >= 0x20);
    if (c == '\\') {
      readEscape(out);
    } else {
      readNonAscii(out);
    }
  }
}

void Builder::readNonAscii(std::string& out) {
  const text::Rune r = text::DecodeRune(std::string_view(p_, size_t(end_ - p_)));
  if (r.width == 1) {
    lossy_ = true;
    text::AppendUtf8(out, text::kInvalid);
  } else {
    out.append(p_, r.width);
  }
  p_ += r.width;
}

void Builder::readEscape(std::string& out) {
  expect('\\');
  const char c = peek();
  ++p_;
  switch (c) {
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:
      assert(c == '"' || c == '\\' || c == '/');
      out += c;
      return;
  }
  text::AppendUtf8(out, readEscapedCode());
}

// The character of a \uXXXX escape whose digits start at p_. A surrogate
// counts only as the high half of an escaped pair; alone it is U+FFFD, and
// the string is not held exactly.
char32_t Builder::readEscapedCode() {
  const char32_t code = readHex4();
  if (code < 0xD800 || code > 0xDFFF) return code;
  if (code <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
    const char* next = p_;
    p_ += 2;
    const char32_t low = readHex4();
    if (low >= 0xDC00 && low <= 0xDFFF) {
      return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    p_ = next;  // that escape stands on its own
  }
  lossy_ = true;
  return text::kInvalid;
}

char32_t Builder::readHex4() {
  assert(end_ - p_ >= 4);
  char32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(*p_++);
    assert(IsHex(c));
    const char32_t digit = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    code = code << 4 | digit;
  }
  return code;
}

void Builder::readNumber(Value& v) {
  const char* start = p_;
  assert(peek() == '-' || IsDigit(static_cast<unsigned char>(peek())));
  while (p_ < end_ && (IsDigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' ||
                       *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
    ++p_;
  }
  v.type = Type::kNumber;
  v.str.assign(start, size_t(p_ - start));
  v.number = NumberValue(v.str);
}

}  // namespace

Value BuildValue(std::string_view text, Strings strings) {
  return Builder(text, strings).Build();
}

}  // namespace json
