#include "notify/osc.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "text/text.h"

namespace {

// Bytes from blank-separated hex pairs ("1B 5D").
std::string fromHex(const std::string& pairs) {
  std::istringstream in(pairs);
  std::string out;
  for (std::string pair; in >> pair;) out += char(std::stoi(pair, nullptr, 16));
  return out;
}

// The hex pairs given, n times over, each followed by a blank.
std::string times(size_t n, const std::string& pairs) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += pairs + " ";
  return out;
}

std::string repeat(size_t n, const std::string& s) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kOsc777 = "1B 5D 37 37 37 3B 6E 6F 74 69 66 79 3B ";
const std::string kOsc9 = "1B 5D 39 3B ";
const std::string kEllipsis = "E2 80 A6 ";

struct Case {
  std::string protocol, title, body, want_hex;
};

void expectSequences(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    EXPECT_EQ(notify::BuildSequence(c->protocol, c->title, c->body), fromHex(c->want_hex))
        << "case " << (c - begin) << ": protocol " << c->protocol << ", title of "
        << c->title.size() << " bytes, body of " << c->body.size() << " bytes";
  }
}

TEST(BuildSequenceTest, Forms) {
  const Case cases[] = {
      // The body is written raw in both forms: a ";" stays a ";".
      {"osc9", "T", "a;b", kOsc9 + "61 3B 62 07"},
      {"osc777", "t", "a;b", kOsc777 + "74 3B 61 3B 62 07"},
      // Each ";" in the title becomes U+FF1B FULLWIDTH SEMICOLON (EF BC 9B).
      {"osc777", "x;y", "", kOsc777 + "78 EF BC 9B 79 3B 07"},
      {"osc777", ";;", "", kOsc777 + "EF BC 9B EF BC 9B 3B 07"},
      // The OSC 9 form carries no title, so a ";" there changes nothing.
      {"osc9", "x;y", "b", kOsc9 + "62 07"},
      {"osc777", "", "", kOsc777 + "3B 07"},
      {"OSC9", "t", "b", kOsc777 + "74 3B 62 07"},
      {"osc9 ", "t", "b", kOsc777 + "74 3B 62 07"},
      {" osc9", "t", "b", kOsc777 + "74 3B 62 07"},
      {"osc", "t", "b", kOsc777 + "74 3B 62 07"},
      {"", "t", "b", kOsc777 + "74 3B 62 07"},
      // A backslash is never added, nor doubled.
      {"osc9", "", "\\;", kOsc9 + "5C 3B 07"},
      {"osc777", "a\\;b", "c\\;d", kOsc777 + "61 5C EF BC 9B 62 3B 63 5C 3B 64 07"},
      // Non-ASCII text: 通知 in UTF-8; a fullwidth semicolon already there stays.
      {"osc777", "通", "知", kOsc777 + "E9 80 9A 3B E7 9F A5 07"},
      {"osc777", "；", "；", kOsc777 + "EF BC 9B 3B EF BC 9B 07"},
  };
  expectSequences(std::begin(cases), std::end(cases));
}

TEST(BuildSequenceTest, ControlCharactersAndInvalidBytesAreReplaced) {
  const std::string c0(
      "\x00\x01\x07\x08\x0B\x0C\x0E\x1B\x1F"
      "\x7F",
      10);
  const Case cases[] = {
      // Tab, line feed and carriage return read as a space.
      {"osc9", "", "a\tb\nc\r\nd", kOsc9 + "61 20 62 20 63 20 20 64 07"},
      {"osc777", "a\tb\nc\r", "", kOsc777 + "61 20 62 20 63 20 3B 07"},
      // Every other C0 byte and DEL: NUL, SOH, BEL, BS, VT, FF, SO, ESC, US.
      {"osc9", "", c0, kOsc9 + times(10, "3F") + "07"},
      {"osc777", c0, c0, kOsc777 + times(10, "3F") + "3B " + times(10, "3F") + "07"},
      // An ESC cannot open a sequence of its own nor a BEL end this one.
      {"osc777", "\x1b]0;x\a", "\x1b[31mred",
       kOsc777 + "3F 5D 30 EF BC 9B 78 3F 3B 3F 5B 33 31 6D 72 65 64 07"},
      // C1 characters U+0080 to U+009F; U+00A0 next to them stays.
      {"osc9", "", "\u0080\u0085\u009B\u009F\u00A0", kOsc9 + "3F 3F 3F 3F C2 A0 07"},
      // One "?" for each byte that belongs to no valid UTF-8 sequence: a stray
      // continuation, a truncated character, an overlong form, a surrogate, a
      // code above U+10FFFF, bytes that never occur.
      {"osc9", "", "\x80", kOsc9 + "3F 07"},
      {"osc9", "", "\xE9\x80", kOsc9 + "3F 3F 07"},
      {"osc9", "",
       "\xE9\x80"
       "a",
       kOsc9 + "3F 3F 61 07"},
      {"osc9", "", "\xC0\x80", kOsc9 + "3F 3F 07"},
      {"osc9", "", "\xED\xA0\x80", kOsc9 + "3F 3F 3F 07"},
      {"osc9", "", "\xF4\x90\x80\x80", kOsc9 + "3F 3F 3F 3F 07"},
      {"osc777", "\xFF\xFE", "\xF8", kOsc777 + "3F 3F 3B 3F 07"},
      // The ";" rule comes after the cleaning, and invalid bytes next to a
      // ";" do not join it.
      {"osc777", "\xE9;\x1b", "\xE9;", kOsc777 + "3F EF BC 9B 3F 3B 3F 3B 07"},
      // Valid characters of every width stay as written.
      {"osc9", "", "a\u00E9\u901A\U0001F600~", kOsc9 + "61 C3 A9 E9 80 9A F0 9F 98 80 7E 07"},
  };
  expectSequences(std::begin(cases), std::end(cases));
}

TEST(BuildSequenceTest, TextsOverTheirBoundAreCutOnACharacterBoundary) {
  const std::string tung = "通";  // E9 80 9A
  const std::string grin = "😀";   // F0 9F 98 80
  const std::string tung_hex = "E9 80 9A";
  const std::string grin_hex = "F0 9F 98 80";
  const Case cases[] = {
      // OSC 777: a title of 256 bytes and a body of 1024 - 15 - 256 = 753 fill
      // the 1024 bytes exactly and are written whole.
      {"osc777", repeat(256, "t"), repeat(753, "b"),
       kOsc777 + times(256, "74") + "3B " + times(753, "62") + "07"},
      // One byte more each: 253 bytes and the ellipsis, 750 bytes and the ellipsis.
      {"osc777", repeat(257, "t"), repeat(754, "b"),
       kOsc777 + times(253, "74") + kEllipsis + "3B " + times(750, "62") + kEllipsis + "07"},
      // With an empty title the body has 1009 bytes.
      {"osc777", "", repeat(1009, "b"), kOsc777 + "3B " + times(1009, "62") + "07"},
      {"osc777", "", repeat(1010, "b"), kOsc777 + "3B " + times(1006, "62") + kEllipsis + "07"},
      // A shorter title leaves the body more: 10 bytes of title, 999 of body.
      {"osc777", repeat(10, "t"), repeat(999, "b"),
       kOsc777 + times(10, "74") + "3B " + times(999, "62") + "07"},
      {"osc777", repeat(10, "t"), repeat(1000, "b"),
       kOsc777 + times(10, "74") + "3B " + times(996, "62") + kEllipsis + "07"},
      // 85 three-byte characters and one byte make 256: whole. 86 of them make
      // 258: 84 of them fit in 253 bytes, so the title has 255 and the body
      // 1024 - 15 - 255 = 754.
      {"osc777", repeat(85, tung) + "t", "", kOsc777 + times(85, tung_hex) + "74 3B 07"},
      {"osc777", repeat(86, tung), repeat(754, "b"),
       kOsc777 + times(84, tung_hex) + kEllipsis + "3B " + times(754, "62") + "07"},
      {"osc777", repeat(86, tung), repeat(755, "b"),
       kOsc777 + times(84, tung_hex) + kEllipsis + "3B " + times(751, "62") + kEllipsis + "07"},
      // The title is measured once its ";" are fullwidth: 86 of them are 258
      // bytes and are cut like any three-byte characters.
      {"osc777", repeat(85, ";"), "", kOsc777 + times(85, "EF BC 9B") + "3B 07"},
      {"osc777", repeat(86, ";"), "", kOsc777 + times(84, "EF BC 9B") + kEllipsis + "3B 07"},
      // ... and once cleaned: 257 ESC bytes are 257 "?".
      {"osc777", repeat(257, "\x1b"), "", kOsc777 + times(253, "3F") + kEllipsis + "3B 07"},
      // OSC 9: the body has 1019 bytes, whatever the title.
      {"osc9", repeat(2000, "t"), repeat(1019, "b"), kOsc9 + times(1019, "62") + "07"},
      {"osc9", "", repeat(1020, "b"), kOsc9 + times(1016, "62") + kEllipsis + "07"},
      {"osc9", "", repeat(10000, "b"), kOsc9 + times(1016, "62") + kEllipsis + "07"},
      // 254 four-byte characters fill the 1016 bytes before the ellipsis; one
      // byte in front leaves room for only 253 of them.
      {"osc9", "", repeat(254, grin) + "abcd", kOsc9 + times(254, grin_hex) + kEllipsis + "07"},
      {"osc9", "", std::string("a").append(repeat(255, grin)),
       kOsc9 + "61 " + times(253, grin_hex) + kEllipsis + "07"},
      // Line feeds are counted as the spaces they become.
      {"osc9", "", repeat(1019, "\n"), kOsc9 + times(1019, "20") + "07"},
  };
  expectSequences(std::begin(cases), std::end(cases));
}

// Whatever the texts: at most 1024 bytes, valid UTF-8, and no control byte
// but the ESC that starts the sequence and the BEL that ends it.
TEST(BuildSequenceTest, AnyTextsGiveABoundedCleanSequence) {
  std::mt19937 random(19);
  for (int round = 0; round < 500; ++round) {
    std::string title(random() % 600, '\0'), body(random() % 3000, '\0');
    // Mostly bytes near the ends of the UTF-8 ranges, where faults hide.
    const std::string alphabet("\x00\x07\x1b\x7f\x80\x9f\xc2\xc3\xe2\xe9\xef\xf0\xf4\xff;a", 16);
    for (char& c : title) c = alphabet[random() % alphabet.size()];
    for (char& c : body) c = round % 2 ? alphabet[random() % alphabet.size()] : char(random());
    for (const char* protocol : {"osc9", "osc777"}) {
      const std::string seq = notify::BuildSequence(protocol, title, body);
      ASSERT_LE(seq.size(), 1024u);
      ASSERT_EQ(seq.front(), '\x1b');
      ASSERT_EQ(seq.back(), '\a');
      std::string_view inner(seq.data() + 1, seq.size() - 2);
      while (!inner.empty()) {
        text::Rune r = text::DecodeRune(inner);
        ASSERT_FALSE(r.code == text::kInvalid && r.width == 1) << "round " << round;
        ASSERT_FALSE(r.code < 0x20 || (r.code >= 0x7F && r.code <= 0x9F)) << "round " << round;
        inner.remove_prefix(r.width);
      }
    }
  }
}

}  // namespace
