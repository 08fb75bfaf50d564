#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "io/io.h"

// JSON documents: a generic value tree, the readers (streaming ones for hook
// payloads, of the whole value or of chosen members only, and a strict one
// for settings files) and the writers.
namespace json {

enum class Type : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
// Members in document order.
using Object = std::vector<Member>;

struct Value {
  // Written out rather than defaulted: clang judges a defaulted constructor
  // of this self-containing type too early and then refuses Member{}.
  Value() {}

  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  // A string's decoded bytes, or for a string that Parse could not hold as
  // text, kLiteralMark and its literal. For a number read from text, the
  // literal as it was written, so that a value no double holds exactly can be
  // written back unchanged; empty for a number made in code.
  std::string str;
  Array array;
  Object object;

  static Value MakeNull() { return {}; }
  static Value MakeBool(bool b);
  static Value MakeNumber(double d);
  static Value MakeString(std::string s);
  static Value MakeArray(Array elements = {});
  static Value MakeObject(Object members = {});

  bool is_null() const { return type == Type::kNull; }
  bool is_bool() const { return type == Type::kBool; }
  bool is_number() const { return type == Type::kNumber; }
  bool is_string() const { return type == Type::kString; }
  bool is_array() const { return type == Type::kArray; }
  bool is_object() const { return type == Type::kObject; }

  // The value of the last member named key (exact bytes), or nullptr; also
  // nullptr when this is not an object.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Gives the last member named key the value v, or appends the member.
  // Only for objects.
  void Set(std::string_view key, Value v);
};

// The first byte of a string or key that Parse could not hold as text (one
// with bytes that are not valid UTF-8 or an escaped lone surrogate, which
// decoding would turn into U+FFFD): such a string is held as this byte and
// then its literal as it stood in the text, between the quotation marks, and
// Encode writes that literal back unchanged. No text holds this byte, so such
// a string equals only one written the same way, and never a text: two keys
// that are distinct in the file stay distinct. Strings made in code are text.
inline constexpr char kLiteralMark = '\xFF';

// Deepest nesting of arrays and objects that the readers accept. Writing and
// freeing a tree recurse once per level, so this also bounds their stack use.
inline constexpr int kMaxDepth = 1000;

// What IsTooDeep tells apart from other faults of the syntax: the readers'
// error for a container opened beyond kMaxDepth is "line L, column C: "
// followed by this text, and has the error of this text as its cause().
inline constexpr std::string_view kTooDeep = "nested deeper than 1000 levels";
static_assert(kMaxDepth == 1000, "kTooDeep names the bound");

// Whether err is a reader's error for nesting deeper than kMaxDepth, which
// may well be valid JSON, rather than a fault of the syntax.
bool IsTooDeep(const error::Error& err);

// Reads exactly one JSON value from the stream and stops as soon as it is
// complete: it never asks for more bytes once the value has ended (a number
// at the top level ends at the byte after it), so a writer that keeps the
// pipe open cannot make it wait. Bytes the reader handed out beyond the value
// are dropped. Lenient strings: a byte that is not part of a valid UTF-8
// sequence and an escaped lone surrogate both decode to U+FFFD. Objects keep
// every member in document order, duplicates included.
error::Result<Value> ReadValue(io::Reader& in);

// The members of a top-level object that ReadMembers keeps: keep is asked
// about each key, decoded as ReadValue decodes it, unless the key is written
// with more than longest_key bytes between its quotation marks.
struct MemberFilter {
  bool (*keep)(std::string_view key);
  size_t longest_key;
};

// Reads one JSON value as ReadValue does, with the same errors and the same
// point of stopping, but builds only part of it: of a top-level object the
// members that filter keeps, in document order. Every other value is checked
// as it passes and then forgotten, so memory does not grow with the input.
// A top-level value that is not an object reads as null.
error::Result<Value> ReadMembers(io::Reader& in, const MemberFilter& filter);

// The whole text must be one JSON value, white space aside. A string that
// cannot be held as text keeps its literal (see kLiteralMark). Objects keep every
// member in document order, duplicates included; of two members with one
// key the later wins, as Find and Encode take it. Errors name what is wrong
// and where: "invalid character 'x' after object key at line 3, column 7".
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

// Appends s as a JSON string literal. Control characters, quotation mark and
// backslash are escaped, U+2028 and U+2029 too, and a byte that is not part
// of a valid UTF-8 sequence becomes \ufffd. With html_safe, "<", ">" and "&"
// are written as \u003c, \u003e and \u0026; without, as themselves.
void AppendQuoted(std::string& out, std::string_view s, bool html_safe);

}  // namespace json
