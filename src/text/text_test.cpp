/*
 * Checks the text helpers against literal inputs and expected results, mostly in tables run by one
 * loop per test. The cases share no state, so they can be added or reordered freely. Inputs
 * include malformed UTF-8 and characters that look alike or change case into ASCII, where the
 * helpers differ from plain byte handling.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

TEST(QuoteTest, EscapesLikeTheFormattingVerb) {
  // The input with a NUL needs its explicit length, or the string would end before the first byte.
  // The literal after \xff is split because a hex escape would otherwise take in the following a.
  // The surrogate gives three escapes, as each rejected byte is consumed alone.
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"Claude", R"("Claude")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff"
       "a\xc3",
       R"("\xffa\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8
      {"等待 — ok", "\"等待 — ok\""},
      {"\xc2\x85\xc2\xa0\u2028\ufeff", R"("\u0085\u00a0\u2028\ufeff")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\u08e2\U0001343F\U000E0001\U000E0041\U0001F514",
       "\"\\u08e2\\U0001343f\\U000e0001\\U000e0041\U0001F514\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Above ASCII, letters, marks, numbers, punctuation and symbols stay as they
// are; every other character is escaped.
TEST(QuoteTest, KeepsWhatUnicodeCallsPrintable) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"a b", R"("a b")"},                                   // the ASCII space
      {"\u0378", R"("\u0378")"},                             // unassigned
      {"\u4E2D\u6587", "\"\u4E2D\u6587\""},                  // CJK letters
      {"\U00020000\U0002A6DF", "\"\U00020000\U0002A6DF\""},  // ends of a range given as First/Last
      {"\uAC00\uD7A3", "\"\uAC00\uD7A3\""},                  // Hangul syllables, likewise
      {"\u00A0", R"("\u00a0")"},                             // no-break space (Zs)
      {"\u3000\u2002\u202F", R"("\u3000\u2002\u202f")"},     // other space separators
      {"\u2028\u2029", R"("\u2028\u2029")"},                 // line and paragraph separators
      {"e\u0301\u0903\u20DD", "\"e\u0301\u0903\u20DD\""},    // combining marks (Mn, Mc, Me)
      {"\U0001F600\U0001FAE8", "\"\U0001F600\U0001FAE8\""},  // emoji, the second new in 15.0
      {"\u2160\u00B2\u0660", "\"\u2160\u00B2\u0660\""},      // numbers (Nl, No, Nd)
      {"\u2014\u00AB\u20AC\u2211\u02C6\uFFFD", "\"\u2014\u00AB\u20AC\u2211\u02C6\uFFFD\""},
      {"\uE000\uF8FF", R"("\ue000\uf8ff")"},                  // private use
      {"\U000F0000\U0010FFFD", R"("\U000f0000\U0010fffd")"},  // supplementary private use
      {"\U00040000\U000E0080\U0001FFFF", R"("\U00040000\U000e0080\U0001ffff")"},  // unassigned
      {"\uFFFE\uFDD0", R"("\ufffe\ufdd0")"},                                      // noncharacters
      {"\u00AD\u200B\u061C\uFEFF\U000E0041", R"("\u00ad\u200b\u061c\ufeff\U000e0041")"},  // Cf
      {"\u0085\u009F", R"("\u0085\u009f")"},  // C1 controls
  };
  // The wanted text labels a failure, since an input of controls or unassigned characters would be
  // hard to read.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(TrimSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\r/dev/pts/3\n"), "/dev/pts/3");
  // Both ends hold multi-byte spaces, three bytes in front and two behind, so trimming the end has
  // to step back to a lead byte.
  EXPECT_EQ(TrimSpace("\u3000my window\u00a0"), "my window");
  EXPECT_EQ(TrimSpace("a b"), "a b");
  // The space goes but the invalid byte stays: it decodes to kInvalid, which is not white space.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  // The loop over the front already empties the string, so the loop over the end has nothing to
  // do.
  EXPECT_EQ(TrimSpace(" \n "), "");
}

TEST(DecodeRuneTest, RejectsMalformedSequences) {
  // A rejected sequence reports width 1 however many bytes it has. C0 fails as a lead byte, E0 80
  // 80 as overlong, F4 90 80 80 as above U+10FFFF, E2 80 as cut short, and 80 as a continuation
  // byte with no lead.
  const struct {
    std::string in;
    char32_t code;
    size_t width;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x80\x94", 0x2014, 3},
      {"\xf0\x9f\x94\x94", 0x1F514, 4},
      {"\xc0\x80", kInvalid, 1},
      {"\xe0\x80\x80", kInvalid, 1},
      {"\xf4\x90\x80\x80", kInvalid, 1},
      {"\xe2\x80", kInvalid, 1},
      {"\x80", kInvalid, 1},
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.code, c.code) << c.in;
    EXPECT_EQ(r.width, c.width) << c.in;
  }
}

TEST(FoldTest, SimpleCaseFoldingOfAsciiNames) {
  EXPECT_TRUE(EqualFoldAscii("events", "events"));
  EXPECT_TRUE(EqualFoldAscii("EVENTS", "events"));
  EXPECT_TRUE(EqualFoldAscii("Body_Stop", "body_stop"));
  EXPECT_TRUE(EqualFoldAscii("\u017Ftop", "stop"));   // long s
  EXPECT_TRUE(EqualFoldAscii("\u212Aey", "key"));     // Kelvin sign
  // The lower-case mapping would make this an i, so the case holds the exception in place;
  // LowerEqualsAscii accepts the same word below.
  EXPECT_FALSE(EqualFoldAscii("\u0130dle", "idle"));  // dotted capital I does not fold
  // Here the text outlasts the name, and in the next case the name outlasts the text; each takes a
  // different exit from the comparison.
  EXPECT_FALSE(EqualFoldAscii("stops", "stop"));
  EXPECT_FALSE(EqualFoldAscii("sto", "stop"));
  // The broken byte decodes to U+FFFD, which equals no ASCII letter.
  EXPECT_FALSE(EqualFoldAscii("st\xffp", "stop"));
}

TEST(FoldTest, LowerCaseMappingOfEventWords) {
  EXPECT_TRUE(LowerEqualsAscii("STOP", "stop"));
  EXPECT_TRUE(LowerEqualsAscii("\u0130DLE", "idle"));  // İ lowers to i
  EXPECT_TRUE(LowerEqualsAscii("\u212Aey", "key"));
  EXPECT_FALSE(LowerEqualsAscii("\u017Ftop", "stop"));  // long s is already lower case
  // The loop never runs for an empty word, so the result rests on the final length check alone.
  EXPECT_FALSE(LowerEqualsAscii("", "stop"));
}

TEST(HexTest, DigitsMostSignificantFirst) {
  // 0x12345 in four digits loses its leading 1, and 0xAB in four gains two zeros. The last row
  // fills all 32 bits.
  const struct {
    char32_t value;
    int digits;
    std::string want;
  } cases[] = {
      {0x0, 2, "00"},
      {0x7F, 2, "7f"},
      {0xAB, 4, "00ab"},
      {0xFFFD, 4, "fffd"},
      {0x1F600, 8, "0001f600"},
      {0x12345, 4, "2345"},
      {0xFFFFFFFF, 8, "ffffffff"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string shows that the digits are appended and what was there is
    // kept.
    std::string out = "=";
    AppendHex(out, c.value, c.digits);
    EXPECT_EQ(out, "=" + c.want) << c.want;
  }
  std::string all;
  // Values 16 to 31 repeat the sequence because only the lowest four bits count.
  for (unsigned v = 0; v < 32; ++v) all += HexDigit(v);
  EXPECT_EQ(all, "0123456789abcdef0123456789abcdef");
}

TEST(LowerFirstLetterTest, LowersOnlyAnAsciiCapitalAtTheStart) {
  // The accented capital starts with byte C3, outside A to Z, so it stays. The empty string must
  // pass without its first byte being read.
  const struct {
    std::string in, want;
  } cases[] = {
      {"No such file or directory", "no such file or directory"},
      {"Input/output error", "input/output error"},
      {"already lower", "already lower"},
      {"I", "i"},
      {"", ""},
      {"\u00c9t\u00e9", "\u00c9t\u00e9"},  // only ASCII letters are lowered
      {"1 Thing", "1 Thing"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerFirstLetter(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace text
