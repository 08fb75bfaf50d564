#include "notify/osc.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Bytes from blank-separated hex pairs ("1B 5D").
std::string fromHex(const std::string& pairs) {
  std::istringstream in(pairs);
  std::string out;
  for (std::string pair; in >> pair;) out += char(std::stoi(pair, nullptr, 16));
  return out;
}

const std::string kOsc777 = "1B 5D 37 37 37 3B 6E 6F 74 69 66 79 3B ";

TEST(BuildSequenceTest, Forms) {
  const struct {
    std::string protocol, title, body, want_hex;
  } cases[] = {
      // The body is written raw in both forms: a ";" stays a ";".
      {"osc9", "T", "a;b", "1B 5D 39 3B 61 3B 62 07"},
      {"osc777", "t", "a;b", kOsc777 + "74 3B 61 3B 62 07"},
      // Each ";" in the title becomes U+FF1B FULLWIDTH SEMICOLON (EF BC 9B).
      {"osc777", "x;y", "", kOsc777 + "78 EF BC 9B 79 3B 07"},
      {"osc777", ";;", "", kOsc777 + "EF BC 9B EF BC 9B 3B 07"},
      // The OSC 9 form carries no title, so a ";" there changes nothing.
      {"osc9", "x;y", "b", "1B 5D 39 3B 62 07"},
      {"osc777", "", "", kOsc777 + "3B 07"},
      {"OSC9", "t", "b", kOsc777 + "74 3B 62 07"},
      {"osc9 ", "t", "b", kOsc777 + "74 3B 62 07"},
      {" osc9", "t", "b", kOsc777 + "74 3B 62 07"},
      {"osc", "t", "b", kOsc777 + "74 3B 62 07"},
      {"", "t", "b", kOsc777 + "74 3B 62 07"},
      // A backslash is never added, nor doubled.
      {"osc9", "", "\\;", "1B 5D 39 3B 5C 3B 07"},
      {"osc777", "a\\;b", "c\\;d", kOsc777 + "61 5C EF BC 9B 62 3B 63 5C 3B 64 07"},
      // Control bytes pass through untouched.
      {"osc9", "", "\a\x1b\n", "1B 5D 39 3B 07 1B 0A 07"},
      {"osc777", "\a;\x1b", "\a;\x1b", kOsc777 + "07 EF BC 9B 1B 3B 07 3B 1B 07"},
      // Non-ASCII text: 通知 in UTF-8; a fullwidth semicolon already there stays.
      {"osc777", "通", "知", kOsc777 + "E9 80 9A 3B E7 9F A5 07"},
      {"osc777", "；", "；", kOsc777 + "EF BC 9B 3B EF BC 9B 07"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notify::BuildSequence(c.protocol, c.title, c.body), fromHex(c.want_hex))
        << "protocol " << c.protocol << " title " << c.title << " body " << c.body;
  }
}

}  // namespace
