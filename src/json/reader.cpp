// The reader: a recursive-descent reader of the JSON grammar over a buffer
// that a stream refills, and the tree that Parse builds with it.
#include "json/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "text/text.h"

namespace json {

namespace {

// Reads ask for this much, the size of a pipe's buffer on Linux by default.
constexpr size_t kChunk = 64 * 1024;

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

int hexDigit(int c) {
  if (isDigit(c)) return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// A byte that stands for itself inside a string.
bool isPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The bytes of a UTF-8 sequence that starts with lead, as far as the lead
// tells.
size_t sequenceLength(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// "'x'" for the character that starts bytes, for error texts.
std::string describeCharacter(std::string_view bytes) {
  const char c = bytes[0];
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', c, '\''};
  std::string quoted = text::Quote(bytes.substr(0, text::DecodeRune(bytes).width));
  quoted.front() = quoted.back() = '\'';
  return quoted;
}

// Moves line and column on past bytes; columns count characters.
void pass(std::string_view bytes, size_t& line, size_t& column) {
  for (const char c : bytes) {
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column;
    }
  }
}

constexpr std::string_view kTooDeep = "nested deeper than 1000 levels";
static_assert(kMaxDepth == 1000, "kTooDeep names the bound");

}  // namespace

Stream::Stream(io::Reader& in) : in_(&in), own_(new char[kChunk]), buf_(own_.get()) {}

Stream::Stream(std::string_view text) : buf_(text.data()), end_(text.size()), eof_(true) {}

// The byte at hand, refilling the buffer as needed; -1 at the end of the
// input or after a fault.
int Stream::peekByte() {
  if (pos_ < end_) return static_cast<unsigned char>(buf_[pos_]);
  if (!fill()) return -1;
  return static_cast<unsigned char>(buf_[pos_]);
}

// Reads more of the stream behind what is left in the buffer.
bool Stream::fill() {
  if (eof_ || err_) return false;
  pass(std::string_view(buf_, pos_), line_, column_);
  base_ += pos_;
  end_ -= pos_;
  std::memmove(own_.get(), buf_ + pos_, end_);
  pos_ = 0;
  error::Result<size_t> got = in_->Read(own_.get() + end_, kChunk - end_);
  if (!got.ok()) {
    err_ = got.error();
    return false;
  }
  if (got.value() == 0) {
    eof_ = true;
    return false;
  }
  end_ += got.value();
  return true;
}

void Stream::skipSpace() {
  for (;;) {
    while (pos_ < end_ && isSpace(buf_[pos_])) ++pos_;
    if (pos_ < end_ || !fill()) return;
  }
}

// Fails at the byte at hand: "invalid character 'x' CONTEXT at line L,
// column C", or at the end of the input "unexpected end of JSON input at ...".
void Stream::fail(std::string_view context) {
  if (err_) return;
  size_t line = line_;
  size_t column = column_;
  pass(std::string_view(buf_, pos_), line, column);
  const std::string place = "line " + std::to_string(line) + ", column " + std::to_string(column);
  if (depth_ > kMaxDepth) {
    err_ = error::Error::Wrap(place + ": ", error::Error(std::string(kTooDeep), error::kTooDeep));
  } else if (pos_ == end_) {
    err_ = error::Error("unexpected end of JSON input at " + place);
  } else {
    err_ = error::Error("invalid character " +
                        describeCharacter(std::string_view(buf_ + pos_, end_ - pos_)) + " " +
                        std::string(context) + " at " + place);
  }
}

Type Stream::Peek() {
  skipSpace();
  const int c = peekByte();
  if (c == '-' || isDigit(c)) return Type::kNumber;
  switch (c) {
    case '{':
      return Type::kObject;
    case '[':
      return Type::kArray;
    case '"':
      return Type::kString;
    case 't':
    case 'f':
      return Type::kBool;
    case 'n':
      return Type::kNull;
    default:
      fail("looking for beginning of value");
      return Type::kNull;
  }
}

bool Stream::ReadBool() {
  skipSpace();
  const bool value = peekByte() == 't';
  scanWord(value ? "true" : "false");
  return value;
}

bool Stream::ReadString(std::string& out, size_t limit) {
  out.clear();
  skipSpace();
  if (peekByte() != '"') {
    fail("looking for beginning of value");
    return false;
  }
  return !(scanString(&out, limit) & kTooLong);
}

void Stream::Enter() {
  skipSpace();
  if (err_) return;
  if (++depth_ > kMaxDepth) return fail("");
  ++pos_;
  first_ = true;
}

// Reads the closing bracket at hand.
bool Stream::close() {
  ++pos_;
  --depth_;
  return false;
}

bool Stream::NextElement() {
  if (err_) return false;
  skipSpace();
  const int c = peekByte();
  if (std::exchange(first_, false)) return c == ']' ? close() : true;
  if (c == ']') return close();
  if (c == ',') {
    ++pos_;
    return true;
  }
  fail("after array element");
  return false;
}

// Reads up to the next key's opening quotation mark, or through the closing
// brace.
bool Stream::nextKey() {
  if (err_) return false;
  skipSpace();
  int c = peekByte();
  if (std::exchange(first_, false)) {
    if (c == '}') return close();
  } else if (c == '}') {
    return close();
  } else if (c == ',') {
    ++pos_;
    skipSpace();
    c = peekByte();
  } else {
    fail("after object key:value pair");
    return false;
  }
  if (c == '"') return true;
  fail("looking for beginning of object key string");
  return false;
}

bool Stream::NextMember(std::string& key, size_t limit) {
  if (!nextKey()) return false;
  key.clear();
  if (scanString(&key, limit) & kTooLong) key.clear();
  colon();
  return !err_;
}

void Stream::colon() {
  skipSpace();
  if (peekByte() != ':') return fail("after object key");
  ++pos_;
}

void Stream::Skip() {
  switch (Peek()) {
    case Type::kObject:
      Enter();
      while (nextKey()) {
        scanString(nullptr, 0);
        colon();
        Skip();
      }
      return;
    case Type::kArray:
      Enter();
      while (NextElement()) Skip();
      return;
    case Type::kString:
      scanString(nullptr, 0);
      return;
    case Type::kNumber:
      scanNumber();
      return;
    case Type::kBool:
      ReadBool();
      return;
    case Type::kNull:
      scanWord("null");
      return;
  }
}

// Where a string's decoded bytes go: into out while they fit in limit; for
// a string that is only read through, or once it is too long, nowhere, so
// that no run of escapes is decoded into memory.
struct Stream::Decoded {
  std::string* out;
  size_t limit;
  std::uint8_t flags = 0;

  void put(std::string_view bytes) {
    if (!out || (flags & kTooLong)) return;
    if (bytes.size() > limit - out->size()) {
      flags |= kTooLong;
      out->clear();
      return;
    }
    out->append(bytes);
  }
  void putCode(char32_t code) {
    if (!out || (flags & kTooLong)) return;
    std::string bytes;
    text::AppendUtf8(bytes, code);
    put(bytes);
  }
  void putInvalid() {
    flags |= kNotText;
    putCode(text::kInvalid);
  }
};

// Reads the string at hand, decoding it into out (when given) as long as it
// fits in limit bytes; gives its StringFlags.
std::uint8_t Stream::scanString(std::string* out, size_t limit) {
  Decoded decoded{out, limit};
  ++pos_;
  for (;;) {
    const size_t run = pos_;
    while (pos_ < end_ && isPlain(static_cast<unsigned char>(buf_[pos_]))) ++pos_;
    decoded.put(std::string_view(buf_ + run, pos_ - run));
    const int c = peekByte();
    if (c == '"') {
      ++pos_;
      return decoded.flags;
    }
    if (c < 0x20) {
      fail("in string literal");
      return decoded.flags;
    }
    if (c >= 0x80) {
      scanUtf8(decoded);
      continue;
    }
    if (c == '\\') {
      scanEscape(decoded);
      if (err_) return decoded.flags;
    }
  }
}

// Reads the escape at hand into decoded.
void Stream::scanEscape(Decoded& decoded) {
  decoded.flags |= kEscaped;
  ++pos_;
  static constexpr std::string_view kShort = "\"\"\\\\//b\bf\fn\nr\rt\t";
  int c = peekByte();
  if (c != 'u') {
    const size_t at = c < 0 ? std::string_view::npos : kShort.find(char(c));
    if (at == std::string_view::npos || at % 2) return fail("in string escape code");
    ++pos_;
    decoded.put(kShort.substr(at + 1, 1));
    return;
  }
  ++pos_;
  char32_t code = scanHex4();
  // A surrogate counts only as the high half of an escaped pair; alone it is
  // U+FFFD, and the string is not text.
  while (!err_ && code >= 0xD800 && code <= 0xDFFF) {
    if (code <= 0xDBFF && peekByte() == '\\') {
      ++pos_;
      if (peekByte() == 'u') {
        ++pos_;
        const char32_t low = scanHex4();
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          break;
        }
        decoded.putInvalid();
        code = low;  // that escape stands on its own
        continue;
      }
      decoded.putInvalid();
      --pos_;
      return scanEscape(decoded);
    }
    decoded.flags |= kNotText;
    code = text::kInvalid;
  }
  if (!err_) decoded.putCode(code);
}

char32_t Stream::scanHex4() {
  char32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexDigit(peekByte());
    if (digit < 0) {
      fail("in \\u hexadecimal character escape");
      return 0;
    }
    ++pos_;
    code = code << 4 | char32_t(digit);
  }
  return code;
}

// Reads the non-ASCII character at hand into decoded; a byte that starts no
// valid UTF-8 sequence becomes U+FFFD.
void Stream::scanUtf8(Decoded& decoded) {
  const size_t want = sequenceLength(static_cast<unsigned char>(buf_[pos_]));
  // More bytes are read only while they can still complete the sequence: a
  // byte that cannot, the closing quotation mark say, may end the input.
  for (size_t have = end_ - pos_; have < want; have = end_ - pos_) {
    const bool continues = std::all_of(buf_ + pos_ + 1, buf_ + end_, [](char b) {
      return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
    });
    if (!continues || !fill()) break;
  }
  const text::Rune r = text::DecodeRune(std::string_view(buf_ + pos_, end_ - pos_));
  if (r.width == 1) {
    decoded.putInvalid();
  } else {
    decoded.put(std::string_view(buf_ + pos_, r.width));
  }
  pos_ += r.width;
}

void Stream::scanDigits() {
  while (isDigit(peekByte())) ++pos_;
}

void Stream::scanNumber() {
  if (peekByte() == '-') ++pos_;
  const int first = peekByte();
  if (!isDigit(first)) return fail("in numeric literal");
  ++pos_;
  if (first != '0') scanDigits();
  if (peekByte() == '.') {
    ++pos_;
    if (!isDigit(peekByte())) return fail("after decimal point in numeric literal");
    scanDigits();
  }
  const int e = peekByte();
  if (e != 'e' && e != 'E') return;
  ++pos_;
  const int sign = peekByte();
  if (sign == '+' || sign == '-') ++pos_;
  if (!isDigit(peekByte())) return fail("in exponent of numeric literal");
  scanDigits();
}

void Stream::scanWord(std::string_view word) {
  for (const char c : word) {
    if (err_) return;
    if (peekByte() != static_cast<unsigned char>(c)) {
      return fail("in literal " + std::string(word) + " (expecting '" + c + "')");
    }
    ++pos_;
  }
}

bool IsTooDeep(const error::Error& err) {
  return err && err.code() == error::kTooDeep;
}

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isSpace);
}

// Builds the tree of a text as the reader reads it.
struct Builder {
  Stream& in;
  Tree& tree;

  void value() {
    const Type type = in.Peek();
    if (in.err_) return;
    const size_t index = tree.nodes.size();
    tree.nodes.push_back(std::uint32_t(in.offset()));
    switch (type) {
      case Type::kString:
        in.scanString(nullptr, 0);
        return;
      case Type::kNumber:
        return in.scanNumber();
      case Type::kBool:
        in.ReadBool();
        return;
      case Type::kNull:
        return in.scanWord("null");
      case Type::kArray:
        in.Enter();
        while (in.NextElement()) value();
        break;
      case Type::kObject:
        in.Enter();
        while (in.nextKey()) {
          tree.nodes.push_back(std::uint32_t(in.offset()));
          in.scanString(nullptr, 0);
          in.colon();
          value();
        }
        break;
    }
    tree.nodes[index] = Tree::kContainer | (type == Type::kObject ? Tree::kObject : 0) |
                        std::uint32_t(tree.nodes.size() - index - 1);
  }
};

error::Result<Value> Parse(std::string_view text) {
  if (text.size() >= Tree::kContainer) {
    return error::Error("JSON text of " + std::to_string(text.size()) + " bytes is too large");
  }
  auto tree = std::make_shared<Tree>();
  tree->text = text;
  // Every value but the first takes at least two bytes with its separator,
  // so this never reallocates; the pages left unused are never touched.
  tree->nodes.reserve(text.size() / 2 + 2);
  Stream in(tree->text);
  Builder{in, *tree}.value();
  in.skipSpace();
  if (!in.err_ && in.pos_ < in.end_) in.fail("after top-level value");
  if (in.err_) return in.err_;
  return Value(std::move(tree), 0);
}

Type Tree::type(std::uint32_t i) const {
  const std::uint32_t n = nodes[i];
  if (n & kContainer) return n & kObject ? Type::kObject : Type::kArray;
  switch (text[n]) {
    case '"':
      return Type::kString;
    case 't':
    case 'f':
      return Type::kBool;
    case 'n':
      return Type::kNull;
    default:
      return Type::kNumber;
  }
}

std::string_view Tree::literal(std::uint32_t i) const {
  const size_t from = nodes[i] + 1;
  size_t end = from;
  while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  return std::string_view(text).substr(from, end - from);
}

std::string_view Tree::number(std::uint32_t i) const {
  const size_t from = nodes[i];
  size_t end = from;
  while (end < text.size() && (isDigit(text[end]) || std::string_view("-+.eE").find(text[end]) !=
                                                         std::string_view::npos)) {
    ++end;
  }
  return std::string_view(text).substr(from, end - from);
}

bool Tree::plain(std::uint32_t i) const {
  const std::string_view raw = literal(i);
  return std::all_of(raw.begin(), raw.end(), [](char c) { return isPlain(c); });
}

std::uint8_t Tree::decode(std::uint32_t i, std::string& out) const {
  Stream in(std::string_view(text).substr(nodes[i], literal(i).size() + 2));
  out.clear();
  return in.scanString(&out, std::numeric_limits<size_t>::max());
}

std::string Tree::held(std::uint32_t i) const {
  if (plain(i)) return std::string(literal(i));
  std::string out;
  if (decode(i, out) & kNotText) return kLiteralMark + std::string(literal(i));
  return out;
}

bool Tree::equals(std::uint32_t i, std::string_view key) const {
  return plain(i) ? literal(i) == key : held(i) == key;
}

}  // namespace json
