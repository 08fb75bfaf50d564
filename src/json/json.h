#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "io/io.h"

// JSON documents: one reader (of whole texts, and of streams taken a piece
// at a time), a value tree that holds a text read as slices of it, and the
// settings-file writer.
namespace json {

enum class Type : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// Deepest nesting of arrays and objects that the reader accepts. Reading,
// writing and freeing recurse once per level, so this also bounds their
// stack use.
inline constexpr int kMaxDepth = 1000;

// The first byte of a string or key that Parse could not hold as text (one
// with bytes that are not valid UTF-8 or an escaped lone surrogate, which
// decoding would turn into U+FFFD): such a string is held as this byte and
// then its literal as it stood in the text, between the quotation marks, and
// Encode writes that literal back unchanged. No text holds this byte, so such
// a string equals only one written the same way, and never a text: two keys
// that are distinct in the file stay distinct. Strings made in code are text.
inline constexpr char kLiteralMark = '\xFF';

struct Tree;
class Value;
using Member = std::pair<std::string, Value>;
using Array = std::vector<Value>;

// A JSON value: either made in code, or read from a text, whose tree it then
// shares and whose bytes it refers to (no copy per value). An object read
// from text can still be changed: what Set puts into it, and the members
// Find hands out for changing, are held beside the members read, and count
// as coming after them.
class Value {
 public:
  // Written out rather than defaulted: clang judges a defaulted constructor
  // of this self-containing type too early and then refuses Member{}.
  Value() {}

  static Value MakeNull() { return {}; }
  static Value MakeBool(bool b);
  static Value MakeNumber(double d);
  static Value MakeString(std::string s);
  static Value MakeArray(std::vector<Value> elements = {});
  static Value MakeObject(std::vector<Member> members = {});

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_bool() const { return type_ == Type::kBool; }
  bool is_number() const { return type_ == Type::kNumber; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_object() const { return type_ == Type::kObject; }

  bool boolean() const;
  double number() const;
  // A number's literal as it was read; empty for a number made in code.
  std::string_view literal() const;
  // A string's text, decoded; for a string that is not text, kLiteralMark
  // and its literal.
  std::string str() const;
  // An array's elements and an object's members, in document order,
  // duplicates included.
  std::vector<Value> elements() const;
  std::vector<Member> members() const;

  // The value of the last member named key (exact bytes), or nullptr; also
  // nullptr when this is not an object. What it points to may be changed and
  // stays part of this object, for as long as the object lives.
  Value* Find(std::string_view key);
  // Gives the last member named key the value v, or appends the member.
  // Only for objects.
  void Set(std::string_view key, Value v);

 private:
  friend class Encoder;
  friend error::Result<Value> Parse(std::string_view text);
  Value(std::shared_ptr<const Tree> tree, std::uint32_t node);
  bool read() const { return tree_ != nullptr; }

  Type type_ = Type::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string str_;
  std::vector<Value> elements_;
  // A made object's members; for an object read from text, the members set
  // or handed out since, which come after those read. A list, so that what
  // Find gave stays where it is.
  std::list<Member> members_;
  std::shared_ptr<const Tree> tree_;  // for a value read from text
  std::uint32_t node_ = 0;
};

// Whether err is the reader's error for nesting deeper than kMaxDepth, which
// may well be valid JSON, rather than a fault of the syntax. Its text is
// "line L, column C: nested deeper than 1000 levels", and its cause() the
// error of the last part alone.
bool IsTooDeep(const error::Error& err);

// The whole text must be one JSON value, white space aside. The tree keeps a
// copy of the text and holds every value as a slice of it; a string that
// cannot be held as text keeps its literal (see kLiteralMark). Objects keep
// every member in document order, duplicates included; of two members with
// one key the later wins, as Find and Encode take it. Errors name what is
// wrong and where: "invalid character 'x' after object key at line 3,
// column 7".
error::Result<Value> Parse(std::string_view text);

// Whether text holds nothing but JSON white space (space, tab, line feed,
// carriage return).
bool IsBlank(std::string_view text);

// The settings-file layout: two-blank indentation, keys sorted by their
// bytes, ": " after a key, "{}" and "[]" for empty containers, HTML-safe
// string escapes, numbers in their shortest form unless only the original
// literal keeps their exact value, strings read as literals as they were
// written. Of several members with one key only the last is written. No final
// line feed.
std::string Encode(const Value& v);
// Encode(v) with room reserved for as many more bytes (the line feed that
// ends a file), in one walk over v; nothing when the text would be limit
// bytes or longer, which is then not built beyond the limit.
std::optional<std::string> EncodeWithin(const Value& v, size_t limit, size_t room = 0);
// The length of Encode(v), found without building the text; once it is
// known to be beyond limit, some length beyond limit (a deeply nested file
// can grow many times over in the layout, and is not counted through).
size_t EncodedSize(const Value& v, size_t limit = size_t(-1));
// Writes Encode(v) to out in pieces of about 64 KiB, never holding the whole
// text; gives the first error of out, after which nothing more is written.
[[nodiscard]] error::Error EncodeTo(const Value& v, io::Writer& out);

// Appends s as a JSON string literal. Control characters, quotation mark and
// backslash are escaped, U+2028 and U+2029 too, and a byte that is not part
// of a valid UTF-8 sequence becomes \ufffd. With html_safe, "<", ">" and "&"
// are written as \u003c, \u003e and \u0026; without, as themselves.
void AppendQuoted(std::string& out, std::string_view s, bool html_safe);

// The reader. Of a stream it reads exactly one JSON value, a piece at a
// time, for a caller that takes from it only what it needs: the caller walks
// the value with the calls below and skips the rest, so memory does not grow
// with the input. It never asks for more bytes once the value has ended (a
// number at the top level ends at the byte after it), so a writer that keeps
// the pipe open cannot make it wait. Strings decode leniently: a byte that is
// not part of a valid UTF-8 sequence and an escaped lone surrogate both
// become U+FFFD.
//
// The first fault (of the syntax, of the nesting, or of the stream) sticks:
// from then on every call does nothing and reports an end or a null, and
// error() tells what it was, with the texts Parse gives (but for a character
// that the pieces cut, which it names by its first byte: it never waits for
// more bytes to describe a fault).
class Stream {
 public:
  explicit Stream(io::Reader& in);
  // The whole of text at once.
  explicit Stream(std::string_view text);

  // The kind of the next value; null after a fault.
  Type Peek();
  // Read a value of the kind Peek gave. ReadString keeps at most limit bytes
  // of the decoded text in out: a longer string is read through, out left
  // empty, and the result is false.
  bool ReadBool();
  bool ReadString(std::string& out, size_t limit);
  // Enters the array or object Peek gave; then NextElement or NextMember
  // tells whether one more element or member follows, false once the
  // closing bracket is read. NextMember reads the key (one longer than limit
  // reads as empty) and the colon after it.
  void Enter();
  bool NextElement();
  bool NextMember(std::string& key, size_t limit);
  // Reads the next value through, whatever it is.
  void Skip();

  const error::Error& error() const { return err_; }
  // How many bytes of the input have been read: once a value has been read
  // through, the offset just past it.
  size_t offset() const { return base_ + pos_; }

 private:
  friend struct Builder;
  friend struct Tree;
  friend error::Result<Value> Parse(std::string_view text);

  int peekByte();
  bool fill();
  void skipSpace();
  void fail(std::string_view context);
  struct Decoded;
  std::uint8_t scanString(std::string* out, size_t limit);
  void scanEscape(Decoded& decoded);
  char32_t scanHex4();
  void scanUtf8(Decoded& decoded);
  void scanNumber();
  void scanDigits();
  void scanWord(std::string_view word);
  bool nextKey();
  void colon();
  bool close();

  io::Reader* in_ = nullptr;
  std::unique_ptr<char[]> own_;  // the buffer of a stream
  const char* buf_ = nullptr;
  size_t pos_ = 0;
  size_t end_ = 0;
  size_t base_ = 0;  // the offset of buf_[0] in the input
  size_t line_ = 1;  // where buf_[0] lies, for error texts
  size_t column_ = 1;
  bool eof_ = false;
  bool first_ = false;  // just entered a container
  int depth_ = 0;
  error::Error err_;
};

}  // namespace json
