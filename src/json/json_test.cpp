/*
 * Pins down the JSON reader, value tree and writer by their exact output: decoded strings, layout,
 * error texts with line and column, and the number of bytes taken from the input. Most tests are
 * tables of inputs and expected results run through one loop. The small readers defined here
 * control how the input is cut into pieces, where it fails and how much heap is in use while it is
 * read. Several tests send one text through both Parse and Stream, which must agree on errors and
 * differ only in how they treat strings that are not text.
 */
#include "json/json.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define HARBOR_BELL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test sits in an #if of its own because a preprocessor without __has_feature could
// not parse the call on the #elif line.
#define HARBOR_BELL_ASAN 1
#endif
#endif
#if HARBOR_BELL_ASAN
// The sanitizer's runtime count of the heap in use (its header does not come
// with every compiler's packages).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace json {
namespace {

std::string encodeParsed(std::string_view text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().message();
  return Encode(r.value());
}

// Hands out text in pieces of at most piece bytes.
class PieceReader : public io::Reader {
 public:
  PieceReader(std::string text, size_t piece) : text_(std::move(text)), piece_(piece) {}
  error::Result<size_t> Read(char* buf, size_t size) override {
    // Once the text is used up the remainder is 0, and so is the count, which a Reader's caller
    // takes as the end of input.
    const size_t n = std::min({size, piece_, text_.size() - pos_});
    std::memcpy(buf, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t piece_;
  size_t pos_ = 0;
};

// The string that the reader reads from a stream of text in pieces.
std::string streamed(const std::string& text, size_t piece = 1) {
  // With the default piece of one byte, each escape and each multi-byte character is cut at every
  // possible place. The limit size_t(-1) used below amounts to no limit.
  PieceReader in(text, piece);
  Stream s(in);
  std::string out;
  EXPECT_EQ(s.Peek(), Type::kString) << text;
  EXPECT_TRUE(s.ReadString(out, size_t(-1))) << text;
  EXPECT_TRUE(s.error().ok()) << text << ": " << s.error().message();
  return out;
}

std::string quoted(std::string_view s, bool html_safe) {
  std::string out;
  AppendQuoted(out, s, html_safe);
  return out;
}

// Keys compare by byte value, so "" comes first, "B" (0x42) precedes "b" (0x62), and
// "Notification" precedes "afterShellExecution".
TEST(EncodeTest, LaysOutDocumentsWithSortedKeys) {
  const std::string text = R"({"version": 2, "hooks": {"stop": [{"command": "x"}],
    "Notification": [], "afterShellExecution": {}}, "b": [true, false, null, [1, "s"]],
    "": "empty key", "B": {"z": 1}})";
  EXPECT_EQ(encodeParsed(text), R"({
  "": "empty key",
  "B": {
    "z": 1
  },
  "b": [
    true,
    false,
    null,
    [
      1,
      "s"
    ]
  ],
  "hooks": {
    "Notification": [],
    "afterShellExecution": {},
    "stop": [
      {
        "command": "x"
      }
    ]
  },
  "version": 2
})");
}

TEST(EncodeTest, TopLevelScalarsAndEmptyContainers) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"{}", "{}"},       {" [ ] ", "[]"},    {"null", "null"},       {"true", "true"},
      {"false", "false"}, {"\"s\"", "\"s\""}, {"[{}]", "[\n  {}\n]"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeParsed(c.in), c.want) << c.in;
}

TEST(EncodeTest, KeysSortByUnsignedBytes) {
  // Compared as signed chars, the key starting with 0xc3 would come before "Z"; as unsigned bytes
  // it comes last. "a" precedes "a\x7f" because a prefix sorts before the longer key.
  Value v = Value::MakeObject();
  for (const char* key : {"\xc3\xa9", "z", "Z", "a\x7f", "a"}) v.Set(key, Value::MakeNull());
  EXPECT_EQ(Encode(v),
            "{\n  \"Z\": null,\n  \"a\": null,\n  \"a\x7f\": null,\n  \"z\": null,\n"
            "  \"\xc3\xa9\": null\n}");
}

TEST(EncodeTest, OfRepeatedKeysTheLastIsWritten) {
  // MakeObject keeps all four members as given, where building the object with Set would have
  // replaced the earlier ones. The writer therefore has to drop b=1 and a=2 itself.
  Value v = Value::MakeObject({{"b", Value::MakeNumber(1)},
                               {"a", Value::MakeNumber(2)},
                               {"b", Value::MakeNumber(3)},
                               {"a", Value::MakeNumber(4)}});
  EXPECT_EQ(Encode(v), "{\n  \"a\": 4,\n  \"b\": 3\n}");
}

TEST(QuoteTest, EscapeTablesOfBothModes) {
  // All 128 ASCII characters go through in one string, so the expected text follows code order. It
  // is cut into parts at "&", "<" and ">", the three characters on which the modes differ.
  std::string all_ascii;
  for (int c = 0; c < 0x80; ++c) all_ascii += char(c);
  const std::string controls =
      R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
      R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
      R"(\u001d\u001e\u001f !\"#$%)";
  const std::string middle = R"('()*+,-./0123456789:;)";
  const std::string tail = R"(=?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~)"
                           "\x7f\"";
  // tail starts with "=", which stands between "<" and ">" in ASCII, hence the split after its
  // first character.
  EXPECT_EQ(quoted(all_ascii, true), "\"" + controls + R"(\u0026)" + middle + R"(\u003c)" +
                                         tail.substr(0, 1) + R"(\u003e)" + tail.substr(1));
  EXPECT_EQ(quoted(all_ascii, false),
            "\"" + controls + "&" + middle + "<" + tail.substr(0, 1) + ">" + tail.substr(1));
}

TEST(QuoteTest, NonAsciiText) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"等待输入 — é 🔔", "\"等待输入 — é 🔔\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\xff", R"("\ufffd")"},
      {"x\xc3", R"("x\ufffd")"},                    // truncated sequence
      {"\xe2\x80x", R"("\ufffd\ufffdx")"},          // each stray byte on its own
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // an overlong form
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},         // U+FFFD itself stays
      {"/", "\"/\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.in, true), c.want) << c.in;
    EXPECT_EQ(quoted(c.in, false), c.want) << c.in;
  }
}

TEST(EncodeTest, NumberForm) {
  // Plain notation runs from 0.000001 up to below 1e21; beyond either end an exponent is used. A
  // literal survives when the shortest form of its double denotes another number: 9007199254740993
  // is 2^53 + 1, which a double rounds to ...992, and 1e400 overflows. In contrast, 1e23 may be
  // rewritten, since "1e+23" still says the same value.
  const struct {
    std::string in, want;
  } cases[] = {
      {"1", "1"},
      {"1.0", "1"},
      {"1.50", "1.5"},
      {"1e2", "100"},
      {"1E+2", "100"},
      {"0.1", "0.1"},
      {"-0", "-0"},
      {"-0.0e7", "-0"},
      {"0e-5", "0"},
      {"12.5e-1", "1.25"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"1.5e-7", "1.5e-7"},
      {"123456789e-15", "1.23456789e-7"},
      {"100000000000000000000", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"-1.25e21", "-1.25e+21"},
      {"1e23", "1e+23"},
      {"9007199254740992", "9007199254740992"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"1.00000000000000000000000", "1"},
      // Only the literal keeps these values exactly.
      {"9007199254740993", "9007199254740993"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0.10000000000000000001", "0.10000000000000000001"},
      {"1e400", "1e400"},
      {"-1E+400", "-1E+400"},
      {"1e-400", "1e-400"},
      {"2.5e-324", "2.5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeParsed(c.in), c.want) << c.in;
}

TEST(EncodeTest, NumbersMadeInCode) {
  // Numbers made in code have no literal to fall back on, so infinity, which JSON cannot express,
  // is written as null.
  Value v =
      Value::MakeArray({Value::MakeNumber(1), Value::MakeNumber(0.5), Value::MakeNumber(-1e-9),
                        Value::MakeNumber(std::numeric_limits<double>::infinity())});
  EXPECT_EQ(Encode(v), "[\n  1,\n  0.5,\n  -1e-9,\n  null\n]");
}

TEST(ParseTest, DecodesStrings) {
  const struct {
    std::string in, want;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC\u0000")", std::string("A\xc3\xa9\xe2\x82\xac\0", 7)},
      {R"("\ud83d\udd14")", "\xf0\x9f\x94\x94"},
      {R"("\uD83D\uDD14")", "\xf0\x9f\x94\x94"},
      {R"("\ufffd")", "\xef\xbf\xbd"},
      {"\"<&> \x7f 等 \xef\xbf\xbd\"", "<&> \x7f 等 \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
    EXPECT_EQ(r.value().str(), c.want) << c.in;
    // The same result must come out when the text arrives a byte at a time.
    EXPECT_EQ(streamed(c.in), c.want) << c.in;
  }
}

// What cannot be held as text: Parse keeps the literal and Encode writes it
// back as it stood; read from a stream, each offending byte and lone
// surrogate decodes to U+FFFD.
TEST(ParseTest, StringsThatAreNotText) {
  const struct {
    std::string in, lenient;
  } cases[] = {
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\uDC00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ud800\ud83d\udd14 \u003c")", "\xef\xbf\xbd\xf0\x9f\x94\x94 <"},
      {R"("\ud800\n")", "\xef\xbf\xbd\n"},
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xe2\x80\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xed\xa0\x80 \\u00e9\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \xc3\xa9"},
      {"\"\xc0\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    auto strict = Parse(c.in);
    ASSERT_TRUE(strict.ok()) << strict.error().message();
    // Taking off the first and last character strips the quotation marks, which leaves the literal
    // that follows the mark.
    EXPECT_EQ(strict.value().str(), kLiteralMark + c.in.substr(1, c.in.size() - 2));
    EXPECT_EQ(Encode(strict.value()), c.in);
    for (size_t piece : {size_t(1), size_t(2), c.in.size()}) {
      EXPECT_EQ(streamed(c.in, piece), c.lenient) << c.in;
    }
  }
}

// Keys too: none of these merges with another, and each is written as it
// stood, after the keys that are text.
TEST(ParseTest, KeysThatAreNotTextStayApart) {
  const std::string in =
      "{\"\\ud800\": 1, \"\\uD800\": 2, \"\\udc00\": 3, \"\\ufffd\": 4, \"\xef\xbf\xbd\": 5, "
      "\"k\xff\": 6, \"k\xfe\": 7, \"z\": \"\\ud800\", \"\\ud800\": 8}";
  // The mark 0xFF sorts the literals behind all text keys. Among themselves they follow their
  // bytes: "D" before "d", and the backslash (0x5c) before "k" (0x6b).
  EXPECT_EQ(encodeParsed(in),
            "{\n"
            "  \"z\": \"\\ud800\",\n"
            "  \"\xef\xbf\xbd\": 5,\n"
            "  \"\\uD800\": 2,\n"
            "  \"\\ud800\": 8,\n"
            "  \"\\udc00\": 3,\n"
            "  \"k\xfe\": 7,\n"
            "  \"k\xff\": 6\n"
            "}");
}

// Whatever ends a run of plain string bytes is found wherever it stands.
TEST(ParseTest, StringRunsOfEveryLength) {
  const struct {
    std::string in, decoded, err;  // err for a control character at column c
  } kinds[] = {
      {"\\\"", "\"", ""},
      {"\\\\", "\\", ""},
      {"\\n", "\n", ""},
      {"\x7f", "\x7f", ""},
      {"\xc3\xa9", "\xc3\xa9", ""},
      {"\x1f", "", "invalid character '\\x1f' in string literal at line 1, column "},
      {"\t", "", "invalid character '\\t' in string literal at line 1, column "},
  };
  for (const auto& kind : kinds) {
    // Moving the special byte through 20 positions covers each offset within a 16-byte block, so a
    // scan that takes several bytes at once is tested at its borders too.
    for (size_t before = 0; before < 20; ++before) {
      std::string text = "\"";
      text.append(before, 'a').append(kind.in).append(20 - before, 'b') += '"';
      auto r = Parse(text);
      if (kind.err.empty()) {
        ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
        EXPECT_EQ(r.value().str(),
                  std::string(before, 'a') + kind.decoded + std::string(20 - before, 'b'));
      } else {
        // Column 1 is the opening quotation mark, so after 3 letters the bad character is at
        // column 5, which is before + 2.
        EXPECT_EQ(r.error().message(), kind.err + std::to_string(before + 2)) << text;
      }
    }
  }
}

TEST(ParseTest, Errors) {
  // Columns count characters, not bytes: in {"é": 1 x} the x is the tenth byte but column 9. A
  // text that ends too early is reported one column past its last character. "01" fails as a
  // complete 0 with something after it, not as a bad number.
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input at line 1, column 1"},
      {" \n ", "unexpected end of JSON input at line 2, column 2"},
      {"{\"a\": [1,", "unexpected end of JSON input at line 1, column 10"},
      {"\"abc", "unexpected end of JSON input at line 1, column 5"},
      {"x", "invalid character 'x' looking for beginning of value at line 1, column 1"},
      {"[1,]", "invalid character ']' looking for beginning of value at line 1, column 4"},
      {"{\n  \"a\": 1,\n  \"b\" x", "invalid character 'x' after object key at line 3, column 7"},
      {"{\"a\":1 \"b\":2}",
       "invalid character '\"' after object key:value pair at line 1, column 8"},
      {"{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string at line 1, column 8"},
      {"{1:2}",
       "invalid character '1' looking for beginning of object key string at line 1, "
       "column 2"},
      {"[1 2]", "invalid character '2' after array element at line 1, column 4"},
      {"[1}", "invalid character '}' after array element at line 1, column 3"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair at line 1, column 7"},
      {"\"a\tb\"", "invalid character '\\t' in string literal at line 1, column 3"},
      {"\"a\nb\"", "invalid character '\\n' in string literal at line 1, column 3"},
      {"\"\\x\"", "invalid character 'x' in string escape code at line 1, column 3"},
      {"\"\\u12G4\"",
       "invalid character 'G' in \\u hexadecimal character escape at line 1, "
       "column 6"},
      {"-x", "invalid character 'x' in numeric literal at line 1, column 2"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal at line 1, column 3"},
      {"1e+", "unexpected end of JSON input at line 1, column 4"},
      {"[1e]", "invalid character ']' in exponent of numeric literal at line 1, column 4"},
      {"01", "invalid character '1' after top-level value at line 1, column 2"},
      {"+1", "invalid character '+' looking for beginning of value at line 1, column 1"},
      {"[.5]", "invalid character '.' looking for beginning of value at line 1, column 2"},
      {"tru", "unexpected end of JSON input at line 1, column 4"},
      {"nul1", "invalid character '1' in literal null (expecting 'l') at line 1, column 4"},
      {"True", "invalid character 'T' looking for beginning of value at line 1, column 1"},
      {"{} {}", "invalid character '{' after top-level value at line 1, column 4"},
      {"[NaN]", "invalid character 'N' looking for beginning of value at line 1, column 2"},
      {"\xef\xbb\xbf{}",
       "invalid character '\\ufeff' looking for beginning of value at line 1, column 1"},
      {"{\"é\": 1 x}", "invalid character 'x' after object key:value pair at line 1, column 9"},
      {"[\"\xff\" \xff]", "invalid character '\\xff' after array element at line 1, column 6"},
      {"// c\n{}", "invalid character '/' looking for beginning of value at line 1, column 1"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    EXPECT_EQ(r.error().message(), c.want) << c.in;
    // None of these may be mistaken for the nesting error, which callers can tell apart because
    // such a document may be valid JSON.
    EXPECT_FALSE(IsTooDeep(r.error())) << c.in;
  }
}

TEST(ParseTest, LaterDuplicateKeyWins) {
  EXPECT_EQ(encodeParsed(R"({"a": 1, "b": {"x": 1, "x": 2}, "a": [3], "c": 0})"),
            "{\n  \"a\": [\n    3\n  ],\n  \"b\": {\n    \"x\": 2\n  },\n  \"c\": 0\n}");
  auto r = Parse(R"({"k": 1, "j": 2, "k": 3})");
  ASSERT_TRUE(r.ok());
  // The count comes before the first Find, because Find adds the member it hands out to the
  // object's own list, and members() would then give four.
  ASSERT_EQ(r.value().members().size(), 3u);
  EXPECT_EQ(r.value().Find("k")->number(), 3);
  // The copy that Find has added has the same key and value, so the written text does not show it.
  EXPECT_EQ(Encode(r.value()), "{\n  \"j\": 2,\n  \"k\": 3\n}");
  // Members before the first duplicate keep their keys and values.
  EXPECT_EQ(encodeParsed(R"({"$schema": "s", "m": "a", "b": 1, "m": "c"})"),
            "{\n  \"$schema\": \"s\",\n  \"b\": 1,\n  \"m\": \"c\"\n}");
}

TEST(ValueTest, ReadTreesKeepEveryMemberInDocumentOrder) {
  auto r = Parse(R"({"b": 1, "a": null, "b": "two", "B": [true, 2.50, "s", {}]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::string keys;
  // Both members named "b" are listed, while Find below gives the later one.
  for (const auto& [key, value] : r.value().members()) keys += key + ",";
  EXPECT_EQ(keys, "b,a,b,B,");
  EXPECT_EQ(r.value().Find("b")->str(), "two");
  const std::vector<Value> list = r.value().Find("B")->elements();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[0].is_bool() && list[0].boolean());
  EXPECT_EQ(list[1].number(), 2.5);
  // The literal keeps the trailing zero that the number 2.5 has lost.
  EXPECT_EQ(list[1].literal(), "2.50");
  EXPECT_EQ(list[2].str(), "s");
  EXPECT_TRUE(list[3].is_object() && list[3].members().empty());
}

// A document read from text is changed as one made in code would be; what
// is written is the same.
TEST(ValueTest, ChangingAReadDocument) {
  const std::string text =
      R"({"z": 0, "hooks": {"Stop": [], "a": {"k": "\u003c"}}, "m": 1, "m": 2})";
  // The second pass builds the outer object with Set, which folds the two "m" members into one.
  // Its nested values still refer to the parsed text, so made and read values are mixed in one
  // document.
  for (bool read : {true, false}) {
    Value doc = Parse(text).value();
    if (!read) {
      doc = Value::MakeObject();
      // members() returns a vector of its own, and its values share the tree, so they outlive the
      // temporary result of Parse.
      for (auto& [key, value] : Parse(text).value().members()) doc.Set(key, value);
    }
    Value* hooks = doc.Find("hooks");
    ASSERT_NE(hooks, nullptr);
    // "hooks" itself was read from text, so the new "Stop" is held beside the old empty array and
    // has to win over it in the output.
    hooks->Set("Stop", Value::MakeArray({Value::MakeString("x")}));
    doc.Set("m", Value::MakeBool(false));
    doc.Set("a", Value::MakeNumber(1.5));
    // What Find gave stays valid as the object changes.
    EXPECT_EQ(doc.Find("hooks"), hooks);
    // Writes through the pointer taken before doc gained members. The key turns up in the expected
    // text only if the pointer still leads into doc and not to a detached copy.
    hooks->Set("Notification", Value::MakeNull());
    EXPECT_EQ(doc.Find("nothing"), nullptr);
    const std::string want = R"({
  "a": 1.5,
  "hooks": {
    "Notification": null,
    "Stop": [
      "x"
    ],
    "a": {
      "k": "\u003c"
    }
  },
  "m": false,
  "z": 0
})";
    // The value of "k" was decoded to "<" on reading and is escaped again on writing.
    EXPECT_EQ(Encode(doc), want) << read;
    EXPECT_EQ(EncodedSize(doc), want.size()) << read;
    EXPECT_EQ(EncodedSize(doc, want.size()), want.size()) << read;
    // Within a limit only when shorter than it, with the room asked for.
    struct Case {
      size_t limit, room;
      bool built;
    };
    // The limit is exclusive and concerns the text alone: with the limit one above the size, one
    // byte of room does not tip it over, while a limit equal to the size gives nothing.
    for (Case c : {Case{want.size() + 1, 1, true}, Case{size_t(-1), 0, true},
                   Case{want.size(), 1, false}, Case{0, 0, false}, Case{16, 1, false}}) {
      std::optional<std::string> got = EncodeWithin(doc, c.limit, c.room);
      EXPECT_EQ(got.has_value(), c.built) << read << " " << c.limit;
      if (!got) continue;
      EXPECT_EQ(*got, want) << read << " " << c.limit;
      // With the room already reserved, a caller can append the final line feed without a
      // reallocation.
      EXPECT_GE(got->capacity(), want.size() + c.room) << read << " " << c.limit;
    }
  }
}

// Hands out one byte per call and records whether more was asked for once
// the value was complete.
class TrickleReader : public io::Reader {
 public:
  explicit TrickleReader(std::string text) : text_(std::move(text)) {}
  error::Result<size_t> Read(char* buf, size_t size) override {
    // At most one byte goes out per call whatever size is asked for, so consumed() tells exactly
    // how far the stream has looked.
    if (size == 0 || pos_ == text_.size()) return 0;
    *buf = text_[pos_++];
    return 1;
  }
  size_t consumed() const { return pos_; }

 private:
  std::string text_;
  size_t pos_ = 0;
};

TEST(StreamTest, StopsAtTheEndOfTheValue) {
  // In the first row the "}" inside the string and the escaped quotation mark must not end
  // anything; the outer brace is byte 42. "12 34" takes 3 bytes, since only the blank shows that
  // the number is over, whereas "true" is known to be complete at its fourth letter.
  const struct {
    std::string in;
    size_t consumed;
  } cases[] = {
      {R"( {"message": "a}\"b", "n": [1, {"x": []}]} {"next")", 42},
      {"[]]]]", 2},
      {"\"s\"\"", 3},
      {"true false", 4},
      {"null{", 4},
      // A number ends only at the byte after it.
      {"12 34", 3},
      {"-1.5e3,", 7},
  };
  for (const auto& c : cases) {
    TrickleReader in(c.in);
    Stream s(in);
    s.Skip();
    EXPECT_TRUE(s.error().ok()) << c.in << ": " << s.error().message();
    EXPECT_EQ(in.consumed(), c.consumed) << c.in;
  }
}

TEST(StreamTest, StopsAtTheFirstError) {
  const struct {
    std::string in;
    size_t consumed;
    std::string err;
  } cases[] = {
      {"{\"a\" 1, \"b\": 2}", 6, "invalid character '1' after object key at line 1, column 6"},
      {"\n[tx]", 4, "invalid character 'x' in literal true (expecting 'r') at line 2, column 3"},
      {"{\"a\":", 5, "unexpected end of JSON input at line 1, column 6"},
      {"{\"\u00e9\": 1,\n \"b\": [\"\xc3\xa9\xc3\xa9\", x]}", 26,
       "invalid character 'x' looking for beginning of value at line 2, column 14"},
      {"", 0, "unexpected end of JSON input at line 1, column 1"},
      {"1", 1, ""},
  };
  for (const auto& c : cases) {
    TrickleReader in(c.in);
    Stream s(in);
    s.Skip();
    EXPECT_EQ(s.error().message(), c.err) << c.in;
    EXPECT_EQ(in.consumed(), c.consumed) << c.in;
    // Once failed, nothing more is read.
    EXPECT_EQ(s.Peek(), Type::kNull);
    // The row "1" has had no fault so far, but its input is used up, so it too must report a null
    // and no further element.
    EXPECT_FALSE(s.NextElement());
    EXPECT_EQ(in.consumed(), c.consumed) << c.in;
  }
}

TEST(StreamTest, ErrorsAsParseGivesThem) {
  for (const char* text : {"[1,]", "{\"a\":1,}", "[1e]", "\"\\u12G4\"", "nul1",
                           "{\n  \"a\": 1,\n  \"b\" x", "[\"\xff\" \xff]"}) {
    // Pieces of 1 and 3 bytes put refills in the middle of tokens, so line and column have to
    // carry over from one buffer to the next. 100 is longer than any of the texts and delivers
    // each in one go.
    for (size_t piece : {size_t(1), size_t(3), size_t(100)}) {
      PieceReader in(text, piece);
      Stream s(in);
      s.Skip();
      EXPECT_EQ(s.error().message(), Parse(text).error().message()) << text;
    }
  }
}

TEST(StreamTest, KeysAndStringsWithinALimit) {
  const struct {
    std::string in, keys;
  } cases[] = {
      {R"({"k1": [1, {"a": 2}], "x": {"k2": 3}, "k3": null, "y": "k4", "k1": "again"})",
       "k1,x,k3,y,k1,"},
      {"{}", ""},
      // Keys decoded; one longer than four bytes reads as empty.
      {R"({"\u006bx": 1, "kxy": 2, "kxyz": 3, "kxyzw": 4, "k\u00e9": 5, "\u00e9\u00e9\u00e9": 6})",
       "kx,kxy,kxyz,,k\xc3\xa9,,"},
      {"{\"k\xff\": \"\xff\\ud800\"}", "k\xef\xbf\xbd,"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t(1), size_t(3), c.in.size()}) {
      PieceReader in(c.in, piece);
      Stream s(in);
      ASSERT_EQ(s.Peek(), Type::kObject);
      s.Enter();
      std::string key, keys;
      while (s.NextMember(key, 4)) {
        keys += key + ",";
        // The value has to be read through before the next member can be asked for. Skipping it
        // whole also keeps the nested keys "a" and "k2" out of the list.
        s.Skip();
      }
      EXPECT_TRUE(s.error().ok()) << c.in << ": " << s.error().message();
      EXPECT_EQ(keys, c.keys) << c.in << " in pieces of " << piece;
    }
  }
  Stream s(std::string_view(R"(["abcd", "abcde", "\u00e9\u00e9", "\u00e9\u00e9\u00e9"])"));
  s.Enter();
  std::string got;
  // The elements decode to 4, 5, 4 and 6 bytes. A string over the limit is no fault: it is read to
  // its end, so the element after it is still found.
  for (const bool fits : {true, false, true, false}) {
    ASSERT_TRUE(s.NextElement());
    EXPECT_EQ(s.ReadString(got, 4), fits) << got;
    EXPECT_EQ(got.empty(), !fits) << got;
  }
  EXPECT_FALSE(s.NextElement());
}

TEST(StreamTest, ReadValuesAndSkippedOnesSpanManyChunks) {
  std::string skipped = "[";
  for (int i = 0; i < 100000; ++i) skipped += "{\"k\": \"" + std::to_string(i) + "\"},";
  // Each object above leaves a comma behind it, so one more element is needed before the bracket
  // can close.
  skipped += "0]";
  const std::string kept(300000, 'v');
  const std::string text =
      "{\"skip\": " + skipped + ", \"keep\": \"" + kept + "\", \"n\": " + skipped + "}";
  // What follows the value is not an error for a stream, which reads one value and leaves the rest
  // alone.
  io::StringReader in(text + " trailing");
  Stream s(in);
  s.Enter();
  std::string key, got;
  std::vector<std::string> keys;
  while (s.NextMember(key, 10)) {
    keys.push_back(key);
    if (key == "keep") {
      // The limit equals the length exactly, so this also shows that it is inclusive, here with a
      // string of 300000 bytes.
      EXPECT_TRUE(s.ReadString(got, kept.size()));
    } else {
      s.Skip();
    }
  }
  EXPECT_TRUE(s.error().ok()) << s.error().message();
  EXPECT_EQ(keys, (std::vector<std::string>{"skip", "keep", "n"}));
  EXPECT_EQ(got, kept);
}

// The heap bytes in use: the sanitizer's count in a build with it, the C
// library's otherwise.
size_t heapInUse() {
#if HARBOR_BELL_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  // uordblks leaves out blocks that malloc maps separately, as it does for large requests; hblkhd
  // adds them, or a big buffer would go unnoticed.
  return m.uordblks + m.hblkhd;
#endif
}

// Hands out head, then unit count times, then tail, without ever holding
// more, and notes the most heap in use at any read beyond what was in use
// when it was made: what the stream holds while it reads through.
class RepeatReader : public io::Reader {
 public:
  RepeatReader(std::string head, std::string unit, size_t count, std::string tail)
      : parts_{std::move(head), std::move(unit), std::move(tail)}, count_(count) {}
  error::Result<size_t> Read(char* buf, size_t size) override {
    most_ = std::max(most_, heapInUse() - base_);
    size_t n = 0;
    // Fills the buffer across the borders between parts, so a count below size is given only when
    // the tail has run out.
    while (n < size && part_ < 3) {
      const std::string& part = parts_[part_];
      const size_t k = std::min(size - n, part.size() - at_);
      std::memcpy(buf + n, part.data() + at_, k);
      n += k;
      at_ += k;
      if (at_ == part.size()) {
        at_ = 0;
        // The short circuit counts repetitions for the middle part alone: with count 3, done_ goes
        // 1, 2, 3 and the third time moves on to the tail. Head and tail move on after one pass.
        if (part_ != 1 || ++done_ >= count_) ++part_;
      }
    }
    return n;
  }
  size_t heap_growth() const { return most_; }

 private:
  std::string parts_[3];
  size_t count_;
  size_t part_ = 0, at_ = 0, done_ = 0;
  // Measured after parts_ has been filled, as members are initialized in the order they are
  // declared, so the reader's own strings are not counted as growth.
  const size_t base_ = heapInUse();
  size_t most_ = 0;
};

// A string that is read through, or kept only up to a limit, is not decoded
// into memory beyond that, however its escapes run: 12 MB of lone surrogate
// escapes, each of which decodes to three bytes.
TEST(StreamTest, StringsReadThroughHoldNothingOfTheirEscapes) {
  // 2^21 escapes of 6 bytes make 12 MiB of input and would decode to 6 MiB, well over the bound of
  // 1 MiB. Even the two-megabyte run of single 0xff bytes would exceed it if it were collected.
  constexpr size_t kRuns = 1 << 21;
  constexpr size_t kBound = 1 << 20;
  const struct {
    const char *head, *unit, *tail;
  } cases[] = {
      {R"({"message":")", R"(\ud800)", R"(","keep":"yes"})"},
      {R"({"message":")", R"(\udbff\ud800)", R"(","keep":"yes"})"},
      {R"({"message":")", R"(\udc00)", R"(","keep":"yes"})"},
      {R"({"message":")", "\xff", R"(","keep":"yes"})"},
      {R"({"keep":")", R"(\ud800)", R"("})"},
  };
  for (const auto& c : cases) {
    RepeatReader in(c.head, c.unit, kRuns, c.tail);
    Stream s(in);
    s.Enter();
    std::string key, kept;
    bool fits = false;
    while (s.NextMember(key, 10)) {
      if (key == "keep") {
        // The limit of 64 KiB leaves ample distance to the bound, so text kept up to the limit
        // cannot fail the test by itself.
        fits = s.ReadString(kept, 64 * 1024);
      } else {
        s.Skip();
      }
    }
    EXPECT_TRUE(s.error().ok()) << c.unit << ": " << s.error().message();
    // The row whose long string is "keep" itself must come back as not fitting and empty, not as
    // the first 64 KiB. The other rows read the short "yes" after skipping the long one.
    const bool long_kept = std::string_view(c.head) == R"({"keep":")";
    EXPECT_EQ(fits, !long_kept) << c.unit;
    EXPECT_EQ(kept, long_kept ? "" : "yes") << c.unit;
    EXPECT_LT(in.heap_growth(), kBound) << c.unit << " of " << c.head;
  }
}

class FailingReader : public io::Reader {
 public:
  error::Result<size_t> Read(char* buf, size_t size) override {
    if (!sent_) {
      sent_ = true;
      // The first call opens an object and a key, so the failure of the second strikes in the
      // middle of a string.
      const size_t n = std::min<size_t>(size, 2);
      std::memcpy(buf, "{\"", n);
      return n;
    }
    return error::Error("read /dev/stdin: input/output error");
  }

 private:
  bool sent_ = false;
};

TEST(StreamTest, ReturnsReadErrors) {
  FailingReader in;
  Stream s(in);
  s.Skip();
  // The reader's error comes through unchanged: no position is added, and it is not reported as an
  // unexpected end of the input.
  EXPECT_EQ(s.error().message(), "read /dev/stdin: input/output error");
}

TEST(NestingTest, DeepNestingFailsCleanly) {
  const std::string deep(100000, '[');
  // The first 1000 brackets are allowed, so the fault lies at the 1001st.
  const std::string want = "line 1, column 1001: nested deeper than 1000 levels";
  auto strict = Parse(deep);
  EXPECT_EQ(strict.error().message(), want);
  EXPECT_TRUE(IsTooDeep(strict.error()));
  EXPECT_EQ(strict.error().cause().message(), "nested deeper than 1000 levels");
  io::StringReader in(deep);
  Stream lenient(in);
  lenient.Skip();
  EXPECT_EQ(lenient.error().message(), want);
  EXPECT_TRUE(IsTooDeep(lenient.error()));
  // The stream gives up at the fault and does not read the remaining brackets.
  EXPECT_LT(in.consumed(), deep.size());
  io::StringReader again("{\"a\": " + deep);
  Stream members(again);
  members.Skip();
  // The object is level 1 and its opening takes 6 characters, so the thousandth bracket is level
  // 1001 and stands at column 1006.
  EXPECT_EQ(members.error().message(), "line 1, column 1006: nested deeper than 1000 levels");
  EXPECT_TRUE(IsTooDeep(members.error()));
  // Other errors are not taken for it, not even one of that text.
  EXPECT_FALSE(IsTooDeep(error::Error()));
  EXPECT_FALSE(IsTooDeep(error::Error("nested deeper than 1000 levels")));
  // Exactly 1000 open brackets are within the limit, so this text fails for ending too early
  // instead.
  EXPECT_FALSE(IsTooDeep(Parse(deep.substr(0, 1000)).error()));

  const std::string objects = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    return s;
  }();
  // Each level takes the five characters {"a": and the brace of level 1001 is therefore at column
  // 5 * 1000 + 1.
  EXPECT_EQ(Parse(objects).error().message(),
            "line 1, column 5001: nested deeper than 1000 levels");
}

TEST(NestingTest, DeepestAllowedNesting) {
  const std::string text = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto strict = Parse(text);
  ASSERT_TRUE(strict.ok()) << strict.error().message();
  io::StringReader in(text);
  Stream lenient(in);
  lenient.Skip();
  ASSERT_TRUE(lenient.error().ok()) << lenient.error().message();
  // Dropping the outer pair of brackets leaves 999 levels, and the object around them makes it
  // 1000 again.
  io::StringReader again("{\"a\": " + text.substr(1, text.size() - 2) + "}");
  Stream members(again);
  members.Skip();
  ASSERT_TRUE(members.error().ok()) << members.error().message();
  EXPECT_EQ(Parse("[" + text + "]").error().message(),
            "line 1, column 1001: nested deeper than 1000 levels");
  // The writer recurses once per level; this must not exhaust the stack.
  const std::string encoded = Encode(strict.value());
  size_t want = 2 * size_t(kMaxDepth - 1) + 2;  // the innermost "[]"
  // Each level but the innermost adds a line feed and 2 * (level + 1) blanks after its opening
  // bracket, and a line feed and 2 * level blanks before its closing one: 4 * level + 4 in all.
  // For three levels that gives 6 + 4 + 8 = 18 characters.
  for (size_t level = 0; level + 1 < size_t(kMaxDepth); ++level) want += 2 * (2 * level + 2);
  EXPECT_EQ(encoded.size(), want);
  EXPECT_EQ(encoded.substr(0, 10), "[\n  [\n    ");
  EXPECT_EQ(encoded.substr(encoded.size() - 6), "\n  ]\n]");
}

// A file whose layout is many times its size is not counted through.
TEST(EncodeTest, SizeBeyondALimit) {
  std::string zeros = "0";
  for (int i = 0; i < 5000; ++i) zeros += ",0";
  // The 5001 zeros sit at level 1000 and are indented by 2000 blanks each, so about 12 KB of input
  // grows to about 12 MB in the layout.
  const std::string deep = std::string(kMaxDepth, '[') + zeros + std::string(kMaxDepth, ']');
  const Value v = Parse(deep).value();
  const size_t limit = 1 << 20;
  EXPECT_GT(EncodedSize(v, limit), limit);
  // A result below twice the limit shows that counting stopped soon after passing it, far from the
  // full 12 MB.
  EXPECT_LT(EncodedSize(v, limit), 2 * limit);
  EXPECT_EQ(EncodeWithin(v, limit), std::nullopt);
  const std::string whole = Encode(v);
  EXPECT_EQ(EncodedSize(v), whole.size());
  EXPECT_EQ(EncodeWithin(v, whole.size() + 1), whole);
  // A limit equal to the length already refuses, as the text has to be shorter than the limit.
  EXPECT_EQ(EncodeWithin(v, whole.size()), std::nullopt);
  EXPECT_GT(whole.size(), size_t(5000 * 2000));
  // Written in pieces, the same text.
  io::StringWriter pieces;
  ASSERT_TRUE(EncodeTo(v, pieces).ok());
  EXPECT_EQ(pieces.text(), whole);
  // About 12 MB in pieces of 64 KiB comes to some 180 writes, so 100 leaves a margin without
  // fixing the piece size.
  EXPECT_GT(pieces.writes(), 100);
  // A sink's error ends the writing.
  harness::FailingWriter failing("write out: no space left on device");
  EXPECT_EQ(EncodeTo(v, failing).message(), "write out: no space left on device");
}

TEST(RoundTripTest, EncodingIsAFixedPoint) {
  const std::string inputs[] = {
      R"json({"permissions": {"allow": ["Bash(git diff:*)", "Read(~/.zshrc)"], "deny": []},
          "env": {"A": "1 < 2 && 3 > 2", "B": "tab\tquote\"back\\slash"},
          "hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command",
            "command": "harbor-bell hook claude stop", "timeout": 1.50}]}]},
          "model": "opus", "cleanupPeriodDays": 30, "n": [1e2, -0, 1e400, 0.1, 9007199254740993],
          "s": "\u2028\u2029\ud800\u001b\u0007 — 等", "k\u00e9y": {"": null, "x": [[], {}]}})json",
      "[{\"a\": {\"b\": [true, false]}}]",
  };
  for (const auto& in : inputs) {
    const std::string once = encodeParsed(in);
    // The first encoding may change the text, sorting keys and turning 1.50 into 1.5, but a second
    // one must find nothing left to change. Otherwise a settings file would differ after each
    // rewrite.
    EXPECT_EQ(encodeParsed(once), once) << in;
  }
  // A string that is not text is written as it stood from the first time.
  const std::string odd = "{\"\\ud800\": \"\xff\xfe\", \"b\": [\"x\\uDFFF\\u003c\"]}";
  const std::string once = encodeParsed(odd);
  EXPECT_EQ(once, "{\n  \"b\": [\n    \"x\\uDFFF\\u003c\"\n  ],\n  \"\\ud800\": \"\xff\xfe\"\n}");
  EXPECT_EQ(encodeParsed(once), once);
}

TEST(ValueTest, FindAndSetUseTheLastMember) {
  Value v = Value::MakeObject({{"a", Value::MakeNumber(1)}, {"a", Value::MakeNumber(2)}});
  v.Set("a", Value::MakeString("x"));
  v.Set("b", Value::MakeBool(true));
  EXPECT_EQ(Encode(v), "{\n  \"a\": \"x\",\n  \"b\": true\n}");
  // Set changed the second "a" in place and left the first at 1, though the writer no longer shows
  // it.
  EXPECT_EQ(v.members()[0].second.number(), 1);
  EXPECT_EQ(v.Find("c"), nullptr);
  // On an array Find answers with nullptr, so a caller need not check the type first.
  EXPECT_EQ(Value::MakeArray().Find("a"), nullptr);
}

}  // namespace
}  // namespace json
