#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/number.h"
#include "json/reader.h"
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

// A string made in code: one that holds a literal kept by the reader goes
// back as it stood.
void appendString(std::string& out, std::string_view s) {
  if (s.empty() || s[0] != kLiteralMark) {
    AppendQuoted(out, s, true);
    return;
  }
  out += '"';
  out.append(s.substr(1));
  out += '"';
}

}  // namespace

// Writes the layout into one string, or with a sink in pieces handed to the
// sink as they fill, stopping at the sink's first error or once more than
// limit bytes have been handed over.
class Encoder {
 public:
  explicit Encoder(io::Writer* sink = nullptr, size_t limit = size_t(-1))
      : sink_(sink), limit_(limit) {}
  void Write(const Value& v, size_t depth);
  std::string Take() { return std::move(out_); }
  void Reserve(size_t size) { out_.reserve(size); }
  // Hands the rest to the sink; gives how much went there in all.
  size_t Finish() {
    flush(0);
    return handed_;
  }
  const error::Error& error() const { return err_; }

 private:
  void writeNode(const Tree& tree, std::uint32_t i, size_t depth);
  void writeString(const Tree& tree, std::uint32_t i);
  void closeArray(bool empty, size_t depth);
  void writeObject(const Tree* tree, std::uint32_t node, const std::list<Member>& set,
                   size_t depth);
  void indent(size_t depth) { out_.append(2 * depth, ' '); }
  void flush(size_t piece = 64 * 1024) {
    if (!sink_ || out_.size() < piece || err_) return;
    err_ = sink_->Write(out_);
    handed_ += out_.size();
    out_.clear();
  }
  bool over() const { return err_ || handed_ > limit_; }

  io::Writer* const sink_;
  const size_t limit_;
  size_t handed_ = 0;
  error::Error err_;
  std::string out_;
  std::string decoded_;  // the string being written, once decoded
};

void Encoder::Write(const Value& v, size_t depth) {
  if (over()) return;
  if (v.read() && !(v.is_object() && !v.members_.empty()))
    return writeNode(*v.tree_, v.node_, depth);
  switch (v.type_) {
    case Type::kNull:
      out_ += "null";
      break;
    case Type::kBool:
      out_ += v.boolean_ ? "true" : "false";
      break;
    case Type::kNumber:
      AppendNumber(out_, v.number_, "");
      break;
    case Type::kString:
      appendString(out_, v.str_);
      break;
    case Type::kArray:
      for (size_t k = 0; k < v.elements_.size(); ++k) {
        if (over()) return;
        out_ += k == 0 ? "[\n" : ",\n";
        indent(depth + 1);
        Write(v.elements_[k], depth + 1);
      }
      closeArray(v.elements_.empty(), depth);
      break;
    case Type::kObject:
      writeObject(v.tree_.get(), v.node_, v.members_, depth);
      break;
  }
  flush();
}

void Encoder::writeNode(const Tree& tree, std::uint32_t i, size_t depth) {
  if (over()) return;
  switch (tree.type(i)) {
    case Type::kNull:
      out_ += "null";
      break;
    case Type::kBool:
      out_ += tree.boolean(i) ? "true" : "false";
      break;
    case Type::kNumber: {
      const std::string_view literal = tree.number(i);
      AppendNumber(out_, NumberValue(literal), literal);
      break;
    }
    case Type::kString:
      writeString(tree, i);
      break;
    case Type::kArray: {
      const std::uint32_t end = i + tree.span(i);
      for (std::uint32_t e = i + 1; e < end; e += tree.span(e)) {
        if (over()) return;
        out_ += e == i + 1 ? "[\n" : ",\n";
        indent(depth + 1);
        writeNode(tree, e, depth + 1);
      }
      closeArray(end == i + 1, depth);
      return;
    }
    case Type::kObject:
      writeObject(&tree, i, {}, depth);
      return;
  }
  flush();
}

void Encoder::writeString(const Tree& tree, std::uint32_t i) {
  const std::string_view literal = tree.literal(i);
  if (tree.plain(i)) return AppendQuoted(out_, literal, true);
  if (!(tree.decode(i, decoded_) & kNotText)) return AppendQuoted(out_, decoded_, true);
  out_ += '"';
  out_.append(literal);
  out_ += '"';
}

// Ends an array whose elements are written, each but the last followed by
// a comma.
void Encoder::closeArray(bool empty, size_t depth) {
  if (empty) {
    out_ += "[]";
    return;
  }
  out_ += '\n';
  indent(depth);
  out_ += ']';
}

// Writes the members read of node (when tree is given) and then those
// set, sorted by key bytes; of several members with one key only the last
// counts.
void Encoder::writeObject(const Tree* tree, std::uint32_t node, const std::list<Member>& set,
                          size_t depth) {
  std::vector<const Member*> extra;
  for (const Member& m : set) extra.push_back(&m);
  // A member by its key node, or with kExtra by its place in extra; a key
  // with escapes is compared as decoded, from decoded.
  constexpr std::uint32_t kExtra = 1u << 31;
  constexpr std::uint32_t kPlain = std::uint32_t(-1);
  struct Entry {
    std::uint32_t id;
    std::uint32_t decoded;
    std::string_view key;  // found once, before sorting
  };
  std::vector<Entry> entries;
  std::vector<std::string> decoded;
  if (tree) {
    tree->forEach(node, [&](std::uint32_t key) {
      const std::string_view literal = tree->literal(key);
      if (tree->plain(key)) return entries.push_back({key, kPlain, literal});
      decoded.push_back(tree->held(key));
      entries.push_back({key, std::uint32_t(decoded.size() - 1), {}});
    });
  }
  for (size_t k = 0; k < extra.size(); ++k) {
    entries.push_back({std::uint32_t(k) | kExtra, kPlain, extra[k]->first});
  }
  if (entries.empty()) {
    out_ += "{}";
    return;
  }
  // The decoded keys stay where they are from here on.
  for (Entry& e : entries) {
    if (e.decoded != kPlain) e.key = decoded[e.decoded];
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  out_ += "{\n";
  for (size_t k = 0; k < entries.size(); ++k) {
    if (over()) return;
    const bool last = k + 1 == entries.size();
    if (!last && entries[k].key == entries[k + 1].key) continue;
    const Entry& e = entries[k];
    indent(depth + 1);
    if (e.id & kExtra) {
      appendString(out_, extra[e.id & ~kExtra]->first);
      out_ += ": ";
      Write(extra[e.id & ~kExtra]->second, depth + 1);
    } else {
      writeString(*tree, e.id);
      out_ += ": ";
      writeNode(*tree, e.id + 1, depth + 1);
    }
    out_ += last ? "\n" : ",\n";
  }
  indent(depth);
  out_ += '}';
}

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

namespace {

// Counts what it is given.
class Counter : public io::Writer {
 public:
  error::Error Write(std::string_view) override { return {}; }
};

}  // namespace

size_t EncodedSize(const Value& v, size_t limit) {
  Counter counter;
  Encoder encoder(&counter, limit);
  encoder.Write(v, 0);
  return encoder.Finish();
}

error::Error EncodeTo(const Value& v, io::Writer& out) {
  Encoder encoder(&out);
  encoder.Write(v, 0);
  encoder.Finish();
  return encoder.error();
}

namespace {

// Keeps what it is given, piece by piece, and joins the pieces at the end.
class Pieces : public io::Writer {
 public:
  error::Error Write(std::string_view piece) override {
    pieces_.emplace_back(piece);
    return {};
  }
  std::string Join(size_t size, size_t room) {
    std::string text;
    text.reserve(size + room);
    for (std::string& piece : pieces_) {
      text += piece;
      std::string().swap(piece);
    }
    return text;
  }

 private:
  std::vector<std::string> pieces_;
};

}  // namespace

// One walk writes the text in pieces and counts it: a text beyond the limit
// is dropped as soon as it gets there, one within it is joined into one
// allocation of its exact size (it may be several times as large as the file
// it was read from, and growing one string would hold it twice over).
std::optional<std::string> EncodeWithin(const Value& v, size_t limit, size_t room) {
  Pieces pieces;
  Encoder encoder(&pieces, limit);
  encoder.Write(v, 0);
  const size_t size = encoder.Finish();
  if (size >= limit) return std::nullopt;
  return pieces.Join(size, room);
}

std::string Encode(const Value& v) {
  return *EncodeWithin(v, size_t(-1), 0);
}

}  // namespace json
