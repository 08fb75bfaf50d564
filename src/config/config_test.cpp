/*
 * Pins down how the settings are located, loaded, looked up and written, to the exact words of the
 * error messages. Many tests walk a table and stream the row's name or input, so a failure tells
 * which row broke. The loading tests share a fixture that writes a text to a file and loads it
 * back; the writing tests share one that only names a path below a fresh directory. Expected
 * records are mostly the defaults with a change applied, so the first test, which spells the
 * defaults out, anchors the others. Process-wide state such as HOME, the umask or a file size
 * limit is changed through scoped helpers or in a child process, to keep it from reaching later
 * tests.
 */
#include "config/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>

#include "fsys/directories.h"
#include "program_texts.h"
#include "test_support.h"
#include "text/text.h"

namespace config {

// Readable failure output: every field, texts quoted.
void PrintTo(const Config& c, std::ostream* os) {
  *os << "{stop=" << c.Events.Stop << " idle=" << c.Events.Idle << " tool=" << c.Events.Tool
      << " protocol=" << text::Quote(c.Notify.Protocol)
      << " title=" << text::Quote(c.Notify.TitleTemplate)
      << " stop=" << text::Quote(c.Notify.BodyStop) << " idle=" << text::Quote(c.Notify.BodyIdle)
      << " tool=" << text::Quote(c.Notify.BodyTool)
      << " claude_in_tmux=" << text::Quote(c.Notify.ClaudeInTmux)
      << " outer_tmux=" << text::Quote(c.Notify.OuterTmux) << " bell=" << c.Notify.Bell << "}";
}

namespace {

// Builds an expected record from Default() and one edit, so a row states only what its file
// changes. Such a row cannot notice a wrong default, because both sides would move together;
// HoldsTheDefaultsByteForByte covers that.
Config defaultsWith(const std::function<void(Config&)>& change) {
  Config c = Default();
  change(c);
  return c;
}

using harness::InChild;
using harness::kDefaultConfigFile;
using harness::ScopedCwd;
using harness::ScopedEnv;
using harness::ScopedUmask;

// Uses lstat, so a symbolic link is examined itself and a dangling one can still be compared
// before and after. A failed call is recorded as a test failure and the caller goes on with the
// zeroed struct, whose mode is neither a regular file nor a directory.
struct stat statOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a directory's
// 040755 becomes 0755.
mode_t modeOf(const std::string& path) {
  return statOf(path).st_mode & 07777;
}

// The one place where the defaults are written as literals. A change to a default must be made
// here too, while the tests that start from Default() follow by themselves.
TEST(ConfigDefault, HoldsTheDefaultsByteForByte) {
  Config want;
  want.Events = {true, false, false};
  // The braces fill the fields in the order in which config.h declares them. The first seven are
  // all strings, so inserting or swapping a field there still compiles and shows up only as a
  // failed comparison.
  want.Notify = {
      "osc777",
      "{agent} \xE2\x80\x94 {context}",
      "\xE7\xAD\x89\xE5\xBE\x85\xE8\xBE\x93\xE5\x85\xA5",
      "\xE7\xA9\xBA\xE9\x97\xB2 60s+\xEF\xBC\x8C\xE7\xAD\x89\xE5\xBE\x85\xE8\xBE\x93\xE5\x85\xA5",
      "\xE5\xB7\xA5\xE5\x85\xB7\xE6\x89\xA7\xE8\xA1\x8C\xE5\xAE\x8C\xE6\x88\x90",
      "reply",
      "auto",
      false};
  EXPECT_EQ(Default(), want);
  // The zero record is the value-initialised one, and it is not the defaults.
  EXPECT_EQ(Config{}, (Config{{false, false, false}, {"", "", "", "", "", "", "", false}}));
  // The failing loads below expect the zero record; if it equalled the defaults, those rows could
  // not tell a failure from a fallback to the defaults.
  EXPECT_NE(Config{}, Default());
}

// The path is cleaned as text, so none of these directories has to exist. In "//home//ann/./x/.."
// the doubled slashes and the "." go and ".." takes back "x", which leaves /home/ann. At the root
// ".." has nothing to take back and vanishes, while the relative "../up" must keep its leading
// "..".
TEST(ConfigDefaultPath, JoinsHomeAndCleansLexically) {
  struct Case {
    const char* home;  // nullptr: unset
    const char* want;
  };
  const Case cases[] = {
      {"/home/ann", "/home/ann/.config/harbor-bell/config.toml"},
      {"/home/ann/", "/home/ann/.config/harbor-bell/config.toml"},
      {"//home//ann/./x/..", "/home/ann/.config/harbor-bell/config.toml"},
      {"/", "/.config/harbor-bell/config.toml"},
      {"/..", "/.config/harbor-bell/config.toml"},
      {"", ".config/harbor-bell/config.toml"},
      {nullptr, ".config/harbor-bell/config.toml"},
      {"rel/dir", "rel/dir/.config/harbor-bell/config.toml"},
      {"../up", "../up/.config/harbor-bell/config.toml"},
  };
  for (const Case& c : cases) {
    // Lives for one row only, so a row never sees the HOME of the one before it. A null pointer
    // unsets the variable and "" sets it empty; both must give the same relative path.
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DefaultPath(), c.want) << (c.home ? c.home : "(unset)");
  }
}

// Idle is off while stop and tool are on, and the bodies are three different letters, so a row
// shows which word was matched. An unknown word is off yet still has a body: "finish" gives false
// and "S", whereas "stop" gives true and "S".
TEST(ConfigLookups, LowerCaseTheWordAndFallBack) {
  Config c = Default();
  c.Events = {true, false, true};
  c.Notify.BodyStop = "S";
  c.Notify.BodyIdle = "I";
  c.Notify.BodyTool = "T";
  struct Case {
    const char* word;
    bool enabled;
    const char* body;
  };
  const Case cases[] = {
      {"stop", true, "S"},
      {"STOP", true, "S"},
      {"Stop", true, "S"},
      {"idle", false, "I"},
      {"IDLE", false, "I"},
      {"\xC4\xB0"
       "dle",
       false, "I"},
      {"tool", true, "T"},
      {"Tool", true, "T"},
      {"", false, "S"},
      {"finish", false, "S"},
      {"notification", false, "S"},
      {"stop ", false, "S"},
      {"\xC4\xB1"
       "dle",
       false, "S"},  // dotless i does not lower-case into ASCII
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.EventEnabled(k.word), k.enabled) << text::Quote(k.word);
    EXPECT_EQ(c.BodyForEvent(k.word), k.body) << text::Quote(k.word);
  }
  // Idle was off in the table, where false is also the answer for an unknown word. Switching it on
  // shows that EventEnabled really recognises the dotted capital and does not merely fall through
  // to false.
  c.Events.Idle = true;
  EXPECT_TRUE(
      c.EventEnabled("\xC4\xB0"
                     "DLE"));

  // Defaults: only stop notifies; an empty text stays empty.
  Config d = Default();
  // Comparing the three switches as one vector prints them together when any of them is off the
  // mark.
  EXPECT_EQ(
      std::vector<bool>({d.EventEnabled("stop"), d.EventEnabled("idle"), d.EventEnabled("tool")}),
      std::vector<bool>({true, false, false}));
  EXPECT_EQ(d.BodyForEvent("idle"), Default().Notify.BodyIdle);
  d.Notify.BodyIdle = "";
  EXPECT_EQ(d.BodyForEvent("idle"), "");
}

// GoogleTest builds a new fixture object for each test, so tests do not share a directory; the
// rows within one test do, and overwrite the same file. dir_ must stay declared before path_,
// because members are initialised in declaration order and path_ is built from it.
class ConfigLoad : public ::testing::Test {
 protected:
  // Goes through a real file and the public Load, so the read, the shortcut for the unedited
  // default text and the overlay are all exercised, not the parser alone.
  error::Result<Config> LoadText(const std::string& content) {
    harness::WriteFile(path_, content);
    return Load(path_);
  }
  harness::TempDir dir_;
  std::string path_ = dir_ / "config.toml";
};

// A key that is absent keeps its default, and one that is unknown or stands outside its table is
// passed over without a look at its type: "sound = 3" under [events] and a string for "stop" under
// [extra] both load without error. Words such as the protocol are stored as written, with case and
// blanks kept; loading does not check them against a list.
TEST_F(ConfigLoad, OverlaysTheFileOnTheDefaults) {
  struct Case {
    const char* name;
    std::string content;
    Config want;
  };
  // Table and key names match without regard to case, but an exact spelling wins: Idle = false
  // followed by idle = true gives true. In the long s row neither spelling is exact, and the
  // second one's "b" is kept. The hex escape row passes the length 8 (escape, "[", "1", "m", "A",
  // two bytes of U+00E9, NUL) because a string built from the bare literal would stop before the
  // NUL.
  const Case cases[] = {
      {"empty file", "", Default()},
      {"comments and blank lines", "# nothing here\n\n   \n# [events]\n", Default()},
      {"one notify key", "[notify]\nprotocol = \"osc9\"\n",
       defaultsWith([](Config& c) { c.Notify.Protocol = "osc9"; })},
      {"byte-order mark", "\xEF\xBB\xBF[notify]\nprotocol = \"osc9\"\n",
       defaultsWith([](Config& c) { c.Notify.Protocol = "osc9"; })},
      {"every key",
       "[events]\nstop = false\nidle = true\ntool = true\n[notify]\nprotocol = \"x\"\n"
       "title_template = \"t\"\nbody_stop = \"s\"\nbody_idle = \"i\"\nbody_tool = \"o\"\n"
       "claude_in_tmux = \"direct\"\nouter_tmux = \"never\"\nbell = true\n",
       Config{{false, true, true}, {"x", "t", "s", "i", "o", "direct", "never", true}}},
      {"bell on", "[notify]\nbell = true\n", defaultsWith([](Config& c) { c.Notify.Bell = true; })},
      {"bell off", "[notify]\nbell = false\nprotocol = \"osc9\"\n",
       defaultsWith([](Config& c) { c.Notify.Protocol = "osc9"; })},
      {"bell folded", "NOTIFY.Bell = true\n",
       defaultsWith([](Config& c) { c.Notify.Bell = true; })},
      {"bell in an inline table", "notify = { bell = true, body_stop = \"s\" }\n",
       defaultsWith([](Config& c) { c.Notify.Bell = true, c.Notify.BodyStop = "s"; })},
      {"bell outside its table ignored", "bell = true\n[events]\nbell = true\n", Default()},
      {"outer_tmux takes any string", "[notify]\nouter_tmux = 'Always'\n",
       defaultsWith([](Config& c) { c.Notify.OuterTmux = "Always"; })},
      {"outer_tmux folded", "NOTIFY.Outer_Tmux = \"always\"\n",
       defaultsWith([](Config& c) { c.Notify.OuterTmux = "always"; })},
      {"claude_in_tmux takes any string", "[notify]\nclaude_in_tmux = 'Direct '\n",
       defaultsWith([](Config& c) { c.Notify.ClaudeInTmux = "Direct "; })},
      {"claude_in_tmux empty", "notify.claude_in_tmux = \"\"\n",
       defaultsWith([](Config& c) { c.Notify.ClaudeInTmux = ""; })},
      {"claude_in_tmux folded", "[NOTIFY]\nClaude_In_Tmux = \"direct\"\n",
       defaultsWith([](Config& c) { c.Notify.ClaudeInTmux = "direct"; })},
      {"header and keys in capitals", "[EVENTS]\nIDLE = true\n",
       defaultsWith([](Config& c) { c.Events.Idle = true; })},
      {"mixed case and long s", "[Notify]\nBody_Stop = \"a\"\n\"body_\xC5\xBFtop\" = \"b\"\n",
       defaultsWith([](Config& c) { c.Notify.BodyStop = "b"; })},
      {"exact key wins over a folded one", "[events]\nIdle = false\nidle = true\n",
       defaultsWith([](Config& c) { c.Events.Idle = true; })},
      {"top-level switch ignored", "idle = true\nstop = false\n", Default()},
      {"unknown keys and tables ignored",
       "[events]\nsound = 3\n[extra]\nstop = \"x\"\n[events.nested]\nidle = 1\n[[list]]\na = 1\n",
       Default()},
      {"empty text replaces the default", "[notify]\nbody_idle = \"\"\n",
       defaultsWith([](Config& c) { c.Notify.BodyIdle = ""; })},
      {"inline table keeps the other defaults", "events = { tool = true }\n",
       defaultsWith([](Config& c) { c.Events.Tool = true; })},
      {"dotted keys", "events.idle = true\nnotify.protocol = 'osc9'\n",
       defaultsWith([](Config& c) { c.Events.Idle = true, c.Notify.Protocol = "osc9"; })},
      {"every string form",
       "[notify]\nprotocol = 'C:\\x'\ntitle_template = \"\"\"\nline\\\n   one\"\"\"\n"
       "body_stop = '''\ntwo\nlines'''\nbody_idle = \"tab\\there \\u00e9\\U0001F600\"\n",
       defaultsWith([](Config& c) {
         // A literal string has no escapes, so the single backslash of the file survives; it is
         // doubled here only for C++.
         c.Notify.Protocol = "C:\\x";
         // The line feed right after the opening quotes is dropped, and the backslash at the
         // line's end swallows the line end and the indentation after it, which joins "line" and
         // "one".
         c.Notify.TitleTemplate = "lineone";
         // A multi-line literal string also drops its first line feed, but keeps the one between
         // its lines.
         c.Notify.BodyStop = "two\nlines";
         c.Notify.BodyIdle = "tab\there \xC3\xA9\xF0\x9F\x98\x80";
       })},
      {"escape and hex escapes", "[notify]\nbody_tool = \"\\e[1m\\x41\\xe9\\x00\"\n",
       defaultsWith([](Config& c) { c.Notify.BodyTool = std::string("\x1B[1mA\xC3\xA9\0", 8); })},
      {"crlf line ends", "[events]\r\nstop = false\r\n",
       defaultsWith([](Config& c) { c.Events.Stop = false; })},
      {"non-ASCII keys and text",
       "[events]\n\"caf\xC3\xA9\" = 1\nstop = false\n[notify]\n"
       "body_stop = \"\"\"a\\\n  \xC3\xA9\"\"\"\n",
       defaultsWith([](Config& c) { c.Events.Stop = false, c.Notify.BodyStop = "a\xC3\xA9"; })},
      {"any protocol word", "[notify]\nprotocol = \"OSC9\"\n",
       defaultsWith([](Config& c) { c.Notify.Protocol = "OSC9"; })},
  };
  for (const Case& c : cases) {
    error::Result<Config> got = LoadText(c.content);
    // A successful result answers error() with an empty message, so this comparison checks success
    // and, when it fails, prints the fault itself.
    EXPECT_EQ(got.error().message(), "") << c.name;
    EXPECT_EQ(got.value(), c.want) << c.name;
  }
}

// The whole message is compared: the line, the last key and the fault's wording, since this text
// is what the user gets to see. A failed load holds no record; the zero record appears only where
// a caller asks for value_or(Config{}).
TEST_F(ConfigLoad, FailsWithTheZeroRecordAndTheFault) {
  struct Case {
    std::string content;
    const char* want;
  };
  const Case cases[] = {
      // Values of the wrong type, named by the dotted key as written.
      {"[events]\nidle = true\nstop = \"yes\"\n",
       "toml: line 3 (last key \"events.stop\"): incompatible types: TOML value has type string; "
       "destination has type boolean"},
      {"[EVENTS]\n\nIDLE = 1\n",
       "toml: line 3 (last key \"EVENTS.IDLE\"): incompatible types: TOML value has type integer; "
       "destination has type boolean"},
      {"\n\nevents.tool = 1.5\n",
       "toml: line 3 (last key \"events.tool\"): incompatible types: TOML value has type float; "
       "destination has type boolean"},
      {"events = { stop = [] }\n",
       "toml: line 1 (last key \"events.stop\"): incompatible types: TOML value has type array; "
       "destination has type boolean"},
      {"[notify]\nprotocol = 9\n",
       "toml: line 2 (last key \"notify.protocol\"): incompatible types: TOML value has type "
       "integer; destination has type string"},
      {"[notify]\nbody_stop = true\n",
       "toml: line 2 (last key \"notify.body_stop\"): incompatible types: TOML value has type "
       "boolean; destination has type string"},
      {"[notify]\ntitle_template = 1979-05-27T07:32:00Z\n",
       "toml: line 2 (last key \"notify.title_template\"): incompatible types: TOML value has "
       "type datetime; destination has type string"},
      {"[notify]\nbody_idle = 1979-05-27\n",
       "toml: line 2 (last key \"notify.body_idle\"): incompatible types: TOML value has type "
       "date; destination has type string"},
      {"[notify]\nclaude_in_tmux = true\n",
       "toml: line 2 (last key \"notify.claude_in_tmux\"): incompatible types: TOML value has "
       "type boolean; destination has type string"},
      {"notify = { claude_in_tmux = 1 }\n",
       "toml: line 1 (last key \"notify.claude_in_tmux\"): incompatible types: TOML value has "
       "type integer; destination has type string"},
      {"[notify]\nclaude_in_tmux = [\"direct\"]\n",
       "toml: line 2 (last key \"notify.claude_in_tmux\"): incompatible types: TOML value has "
       "type array; destination has type string"},
      {"[notify]\nouter_tmux = false\n",
       "toml: line 2 (last key \"notify.outer_tmux\"): incompatible types: TOML value has "
       "type boolean; destination has type string"},
      {"[notify]\nbell = \"yes\"\n",
       "toml: line 2 (last key \"notify.bell\"): incompatible types: TOML value has type "
       "string; destination has type boolean"},
      {"notify = { Bell = 1 }\n",
       "toml: line 1 (last key \"notify.Bell\"): incompatible types: TOML value has type "
       "integer; destination has type boolean"},
      {"[notify]\n\nbell = [true]\n",
       "toml: line 3 (last key \"notify.bell\"): incompatible types: TOML value has type "
       "array; destination has type boolean"},
      {"notify = { outer_tmux = 2 }\n",
       "toml: line 1 (last key \"notify.outer_tmux\"): incompatible types: TOML value has "
       "type integer; destination has type string"},
      {"[notify]\nbody_tool = { a = 1 }\n",
       "toml: line 2 (last key \"notify.body_tool\"): incompatible types: TOML value has type "
       "table; destination has type string"},
      // Tables that are not tables.
      {"events = true\n",
       "toml: line 1 (last key \"events\"): type mismatch for config.Events: expected table but "
       "found boolean"},
      {"# x\nNotify = \"osc9\"\n",
       "toml: line 2 (last key \"Notify\"): type mismatch for config.Notify: expected table but "
       "found string"},
      {"notify = 07:32:00\n",
       "toml: line 1 (last key \"notify\"): type mismatch for config.Notify: expected table but "
       "found time"},
      {"events = [true]\n",
       "toml: line 1 (last key \"events\"): type mismatch for config.Events: expected table but "
       "found array"},
      {"[[events]]\nstop = true\n",
       "toml: line 1 (last key \"events\"): type mismatch for config.Events: expected table but "
       "found array"},
      // Syntax faults, which win over any type fault.
      {"events = true\n[notify]\nprotocol = 5\nbad\n",
       "toml: line 4 (last key \"notify.protocol\"): error while parsing key-value pair: "
       "expected '=', saw '\\n'"},
      {"[events]\nstop = tru\n",
       "toml: line 2 (last key \"events.stop\"): error while parsing boolean: expected 'true', "
       "saw 'tru\\n'"},
      {"[notify]\nbody_stop = \"open\n",
       "toml: line 2 (last key \"notify.body_stop\"): error while parsing string: unescaped "
       "control characters other than TAB (U+0009) are explicitly prohibited"},
      {"[events]\nstop = true\nstop = false\n",
       "toml: line 3 (last key \"events.stop\"): error while parsing key-value pair: cannot "
       "redefine existing boolean 'stop'"},
      {"[events]\n[notify]\n[events]\n",
       "toml: line 3 (last key \"notify\"): error while parsing table header: cannot redefine "
       "existing table 'events'"},
      {"[events", "toml: line 1: error while parsing table header: encountered end-of-file"},
      {"[notify]\nbody_stop = \"a\x01\"\n",
       "toml: line 2 (last key \"notify.body_stop\"): error while parsing string: unescaped "
       "control characters other than TAB (U+0009) are explicitly prohibited"},
      {std::string("[events]\nstop = true\n\0", 23),
       "toml: line 3 (last key \"events.stop\"): error while parsing root table: expected keys, "
       "tables, whitespace or comments, saw '\\u0000'"},
      {"[notify]\nbody_stop = \"\xFF\"\n",
       "toml: line 2 (last key \"notify.body_stop\"): encountered invalid utf-8 sequence"},
      {"a = { b = { c = 1 }, d = [1, { e = 2 }] }\n[x.\"y z\"]\nk = 'v' w\n",
       "toml: line 3 (last key \"x.y z.k\"): error while parsing key-value pair: expected a "
       "comment or whitespace, saw 'w'"},
      {"s = \"\"\"\nk = 1\n\"\"\"\nt = \"\xE7\xAD\x89\" u\n",
       "toml: line 4 (last key \"t\"): error while parsing key-value pair: expected a comment or "
       "whitespace, saw 'u'"},
      {"[events]\n'\xC3\xA9t\xC3\xA9' = \"x\" \xC3\xA9\n",
       "toml: line 2 (last key \"events.\xC3\xA9t\xC3\xA9\"): error while parsing key-value pair: "
       "expected a comment or whitespace, saw '\xC3\xA9'"},
      // A table header whose key starts with neither a key character nor a quote.
      {"[events]\n[\x01]\n",
       "toml: line 2 (last key \"events\"): error while parsing key: expected bare key starting "
       "character or string delimiter, saw '\\u0001'"},
      {"[[=]]\n",
       "toml: line 1: error while parsing key: expected bare key starting character or string "
       "delimiter, saw '='"},
      {"[notify]\nbody_stop = \"\\q\"\n",
       "toml: line 2 (last key \"notify.body_stop\"): error while parsing string: unknown escape "
       "sequence '\\q'"},
      // Only one leading byte-order mark is skipped.
      {"\xEF\xBB\xBF\xEF\xBB\xBF[events]\n",
       "toml: line 1: error while parsing root table: expected keys, tables, whitespace or "
       "comments, saw '\\ufeff'"},
      {"\xEF\xBB\xBF"
       "a = =\n",
       "toml: line 1 (last key \"a\"): error while parsing value: could not determine value type"},
  };
  for (const Case& c : cases) {
    error::Result<Config> got = LoadText(c.content);
    EXPECT_EQ(got.error().message(), c.want) << text::Quote(c.content);
    // The message alone would not do: callers such as cmdSend branch on ok(), so it has to agree.
    EXPECT_FALSE(got.ok()) << text::Quote(c.content);
  }
}

// The file that install writes loads as the defaults without being parsed;
// a file that differs from it in any byte is parsed as always.
TEST_F(ConfigLoad, TheDefaultFileAndFilesCloseToIt) {
  // Edits a copy of the default text, leaving the shared constant alone. The replacements used
  // below keep the length ("idle = false" and "idle = true " with its trailing blank are both 12
  // bytes), so a shortcut that compared only sizes would be caught.
  auto replaced = [](std::string_view from, std::string_view to) {
    std::string text = kDefaultConfigFile;
    size_t at = text.find(from);
    // If the default text no longer holds the piece, this names it before replace throws
    // out_of_range for the position npos.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  std::string crlf;
  // Every line feed gets a carriage return before it: the bytes differ from the default text, so
  // it must be parsed, but to TOML it means the same.
  for (char c : kDefaultConfigFile) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  struct Case {
    const char* name;
    std::string content;
    std::string want_err;
    Config want;
  };
  const Case cases[] = {
      {"the default file", kDefaultConfigFile, "", Default()},
      {"without its last line feed", kDefaultConfigFile.substr(0, kDefaultConfigFile.size() - 1),
       "", Default()},
      {"with a byte-order mark", "\xEF\xBB\xBF" + kDefaultConfigFile, "", Default()},
      {"with crlf line ends", crlf, "", Default()},
      {"one more key", kDefaultConfigFile + "  bell = true\n", "",
       defaultsWith([](Config& c) { c.Notify.Bell = true; })},
      {"one value changed", replaced("\"osc777\"", "\"osc779\""), "",
       defaultsWith([](Config& c) { c.Notify.Protocol = "osc779"; })},
      {"a switch turned", replaced("idle = false", "idle = true "), "",
       defaultsWith([](Config& c) { c.Events.Idle = true; })},
      {"a value of the wrong type", replaced("stop = true", "stop = 1111"),
       "toml: line 2 (last key \"events.stop\"): incompatible types: TOML value has type "
       "integer; destination has type boolean",
       Config{}},
      {"a NUL byte after it", kDefaultConfigFile + std::string(1, '\0'),
       "toml: line 12 (last key \"notify.body_tool\"): error while parsing root table: expected "
       "keys, tables, whitespace or comments, saw '\\u0000'",
       Config{}},
  };
  for (const Case& c : cases) {
    error::Result<Config> got = LoadText(c.content);
    EXPECT_EQ(got.error().message(), c.want_err) << c.name;
    // One comparison serves both outcomes: the loaded record on success and the zero record on
    // failure, which is what the failing rows list.
    EXPECT_EQ(got.value_or(Config{}), c.want) << c.name;
  }
}

// TOML 1.0 bare keys: ASCII letters, digits, "_" and "-". A non-ASCII name
// must be quoted, and then it folds like any other key.
TEST_F(ConfigLoad, BareKeysAreAscii) {
  struct Case {
    std::string content;
    std::string want_err;  // empty: loads
    Config want;
  };
  // The shared opening of the message for a character that cannot begin anything where a new line
  // starts; a row adds the character that was seen.
  const std::string root =
      "error while parsing root table: expected keys, tables, whitespace or comments, saw ";
  const Case cases[] = {
      {"[events]\n\xC5\xBFtop = false\n",
       "toml: line 2 (last key \"events\"): " + root + "'\xC5\xBF'", Config{}},
      {"\xC5\xBF=true\n", "toml: line 1: " + root + "'\xC5\xBF'", Config{}},
      {"\xC3\xA9 = 1\n", "toml: line 1: " + root + "'\xC3\xA9'", Config{}},
      {"[events]\ncaf\xC3\xA9 = 1\n",
       "toml: line 2 (last key \"events\"): error while parsing key-value pair: expected '=', "
       "saw '\xC3\xA9'",
       Config{}},
      {"[notify]\n\xE7\xAD\x89 = \"x\"\n",
       "toml: line 2 (last key \"notify\"): " + root + "'\xE7\xAD\x89'", Config{}},
      {"[\xC3\xA9vents]\nstop = false\n",
       "toml: line 1: error while parsing key: expected bare key starting character or string "
       "delimiter, saw '\xC3\xA9'",
       Config{}},
      {"[[x]]\n[[\xC3\xA9]]\n",
       "toml: line 2 (last key \"x\"): error while parsing key: expected bare key starting "
       "character or string delimiter, saw '\xC3\xA9'",
       Config{}},
      {"events.\xC5\xBFtop = false\n",
       "toml: line 1: error while parsing key: expected bare key starting character or string "
       "delimiter, saw '\xC5\xBF'",
       Config{}},
      {"events = { \xC5\xBFtop = false }\n",
       "toml: line 1 (last key \"events\"): error while parsing inline table: expected key or "
       "closing '}', saw '\xC5\xBF'",
       Config{}},
      // ASCII outside letters, digits, "_" and "-" is no bare key either.
      {"[events]\nst+op = false\n",
       "toml: line 2 (last key \"events\"): error while parsing key-value pair: expected '=', "
       "saw '+'",
       Config{}},
      {"+ = 1\n", "toml: line 1: " + root + "'+'", Config{}},
      // A byte that is not UTF-8 where a bare key goes.
      {"[events]\nst\xFFop = false\n",
       "toml: line 2 (last key \"events\"): encountered invalid utf-8 sequence", Config{}},
      // Quoted, a non-ASCII name is a key like any other.
      {"[events]\n\"\xC5\xBFtop\" = false\n", "",
       defaultsWith([](Config& c) { c.Events.Stop = false; })},
      {"['\xC3\xA9']\nstop = false\n[events]\n'\xC5\xBFtop' = false\n", "",
       defaultsWith([](Config& c) { c.Events.Stop = false; })},
      {"[events]\nAZaz09_- = 1\nstop = false\n", "",
       defaultsWith([](Config& c) { c.Events.Stop = false; })},
  };
  for (const Case& c : cases) {
    error::Result<Config> got = LoadText(c.content);
    EXPECT_EQ(got.error().message(), c.want_err) << text::Quote(c.content);
    EXPECT_EQ(got.value_or(Config{}), c.want) << text::Quote(c.content);
  }
}

// After a line-ending backslash the reader skips tab, space and line ends;
// the Unicode spaces are text.
TEST_F(ConfigLoad, LineEndingBackslashSwallowsOnlyTomlWhiteSpace) {
  struct Case {
    std::string body;  // between the opening and the closing """
    std::string want_err;
    std::string want;
  };
  // In the long row blanks may stand between the backslash and the line end; the skipping then
  // runs over tabs, blanks and line ends up to U+3000, and the blank after that is text again,
  // giving "a", U+3000, " b". In the CR LF row U+00A0 ends the run, so the line end behind it is
  // kept and comes out as a plain line feed. The row that starts with a line feed has no
  // backslash: that line feed goes because it follows the opening quotes.
  const Case cases[] = {
      {"\\\n\xE3\x80\x80Z", "", "\xE3\x80\x80Z"},                   // U+3000
      {"\\\n\xC2\xA0Z", "", "\xC2\xA0Z"},                           // U+00A0
      {"\\\n\xE1\x9A\x80Z", "", "\xE1\x9A\x80Z"},                   // U+1680
      {"\\\n\xE1\xA0\x8EZ", "", "\xE1\xA0\x8EZ"},                   // U+180E
      {"\\\n\xE2\x80\x80Z", "", "\xE2\x80\x80Z"},                   // U+2000
      {"\\\n\xE2\x80\x8BZ", "", "\xE2\x80\x8BZ"},                   // U+200B
      {"\\\n\xE2\x80\xAFZ", "", "\xE2\x80\xAFZ"},                   // U+202F
      {"\\\n\xE2\x81\x9FZ", "", "\xE2\x81\x9FZ"},                   // U+205F
      {"\\\n\xEF\xBB\xBFZ", "", "\xEF\xBB\xBFZ"},                   // U+FEFF
      {"a\\ \t\n \t\n\n\t \xE3\x80\x80 b", "", "a\xE3\x80\x80 b"},  // the run stops at U+3000
      {"a\\\r\n \r\n\xC2\xA0\r\nb", "", "a\xC2\xA0\nb"},
      {"a\\\n  \t b", "", "ab"},
      {"\n\xE3\x80\x80Z", "", "\xE3\x80\x80Z"},
      // A Unicode space is no white space between the backslash and the line end.
      {"a\\\xE3\x80\x80\nb",
       "toml: line 2 (last key \"notify.body_stop\"): error while parsing string: unknown escape "
       "sequence '\\\\u3000'",
       ""},
  };
  for (const Case& c : cases) {
    std::string content = "[notify]\nbody_stop = \"\"\"" + c.body + "\"\"\"\n";
    error::Result<Config> got = LoadText(content);
    EXPECT_EQ(got.error().message(), c.want_err) << text::Quote(content);
    // A row that wants an error expects the zero record, and its want field stays unused; the
    // others expect the defaults with just this body replaced.
    EXPECT_EQ(got.value_or(Config{}),
              c.want_err.empty() ? defaultsWith([&](Config& cfg) { cfg.Notify.BodyStop = c.want; })
                                 : Config{})
        << text::Quote(content);
  }
}

// The line of the fault, and the last key completed before it.
TEST_F(ConfigLoad, NamesTheLineOfTheFault) {
  struct Case {
    std::string content;
    std::string want;
  };
  // Shared by the rows that put a header below an inline table, which TOML closes for good at its
  // brace. Those rows differ only in the line they expect.
  const std::string inline_table =
      "error while parsing table header: cannot insert 'a.b' into existing "
      "inline table";
  const Case cases[] = {
      // A byte that is not UTF-8: its own line, also at the start of one.
      {"a = 1\n\xFE", "toml: line 2 (last key \"a\"): encountered invalid utf-8 sequence"},
      {"a = 1\n\xFE\nb = 2\n", "toml: line 2 (last key \"a\"): encountered invalid utf-8 sequence"},
      {"\xFE", "toml: line 1: encountered invalid utf-8 sequence"},
      {"a = 1\nb = \"x\xFE\"\n",
       "toml: line 2 (last key \"b\"): encountered invalid utf-8 sequence"},
      {"a = 1\n\n\xE7\xAD = 2\n",
       "toml: line 3 (last key \"a\"): encountered invalid utf-8 sequence"},
      {"a = \"\xE7\xAD",
       "toml: line 1 (last key \"a\"): encountered EOF during incomplete utf-8 code point "
       "sequence"},
      // A key written as a multi-line string, closed or not.
      {"\"\"\"\nk = 1\n",
       "toml: line 1: error while parsing key: multi-line strings are prohibited in keys"},
      {"\"\"\"\nk = 1\n\"\"\" = 2\n",
       "toml: line 1: error while parsing key: multi-line strings are prohibited in keys"},
      {"[events]\n'''\nstop = true\n",
       "toml: line 2 (last key \"events\"): error while parsing key: multi-line strings are "
       "prohibited in keys"},
      {"a.\"\"\"\nb\\q\n\"\"\" = 1\n",
       "toml: line 1: error while parsing key: multi-line strings are prohibited in dotted keys"},
      {"x = 1\n[a.'''\nb]\n",
       "toml: line 2 (last key \"x\"): error while parsing key: multi-line strings are "
       "prohibited in dotted keys"},
      {"x = { \"\"\"\n",
       "toml: line 1 (last key \"x\"): error while parsing key: multi-line strings are "
       "prohibited in keys"},
      // A table header under an inline table or a value that is not a table.
      {"a = {}\n[a.b]\nx = 1\n", "toml: line 2 (last key \"a\"): " + inline_table},
      {"a = {}\n[a.b]", "toml: line 2 (last key \"a\"): " + inline_table},
      {"x = 1\na = {}\n  [a.b] # c\n\n[c]\n", "toml: line 3 (last key \"a\"): " + inline_table},
      {"a = 1\n[a.b]\n\nx = 1\n",
       "toml: line 2 (last key \"a\"): error while parsing table header: cannot redefine "
       "existing integer 'a.b' as table"},
      {"[t]\na = 'x'\n[[t.a.b]]\n[c]\n",
       "toml: line 3 (last key \"t.a\"): error while parsing table header: cannot redefine "
       "existing string 't.a.b' as array-of-tables"},
      // Faults the reader already names where they stand.
      {"a = 1\n[a]\n",
       "toml: line 2 (last key \"a\"): error while parsing table header: cannot redefine "
       "existing integer 'a' as table"},
      {"[[a.b]]\n[a.b]\n",
       "toml: line 2 (last key \"a.b\"): error while parsing table header: cannot redefine "
       "existing array 'a.b' as table"},
      {"[events]\n[notify]\n[events]\nstop = 1\n",
       "toml: line 3 (last key \"notify\"): error while parsing table header: cannot redefine "
       "existing table 'events'"},
  };
  for (const Case& c : cases) {
    error::Result<Config> got = LoadText(c.content);
    EXPECT_EQ(got.error().message(), c.want) << text::Quote(c.content);
    EXPECT_FALSE(got.ok()) << text::Quote(c.content);
  }
}

// Load treats only a path that leads to nothing as a request for the defaults. A missing file, a
// missing directory and a dangling link all make stat fail with ENOENT; a path through a regular
// file fails with ENOTDIR instead, and a directory passes stat, so both reach the read and its
// error.
TEST_F(ConfigLoad, ReadsTheFileSystemAsTheCallerMeans) {
  harness::WriteFile(dir_ / "file", "x");
  // ASSERT rather than EXPECT: without this directory and the link below, rows would silently test
  // a missing path and mean something else.
  ASSERT_EQ(mkdir((dir_ / "dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ / "dangling").c_str()), 0);
  struct Case {
    std::string path;
    std::string want_err;  // empty: the defaults without error
  };
  // The slash binds tighter than the plus, so each path is joined first and the message text is
  // added around it.
  const Case cases[] = {
      {"", ""},
      {dir_ / "missing", ""},
      {dir_ / "missing/config.toml", ""},
      {dir_ / "dangling", ""},
      {dir_ / "dir", dir_ / "dir" + ": not a regular file"},
      {dir_ / "file/config.toml", "open " + dir_ / "file/config.toml" + ": not a directory"},
  };
  for (const Case& c : cases) {
    // Calls Load directly, because LoadText would create a file at the fixture's path, and these
    // rows need paths of their own.
    error::Result<Config> got = Load(c.path);
    EXPECT_EQ(got.error().message(), c.want_err) << c.path;
    EXPECT_EQ(got.value_or(Config{}), c.want_err.empty() ? Default() : Config{}) << c.path;
  }
}

// Mode 0000 does not stop stat, which needs search permission only on the directories. The file
// therefore counts as present, and the refusal has to surface from opening it rather than turn
// into the defaults.
TEST_F(ConfigLoad, UnreadableFileFailsWithTheOpenError) {
  harness::WriteFile(path_, "[events]\nidle = true\n", 0000);
  // Opens the directory to other users, so that the file's own mode is what refuses access.
  chmod(dir_.path().c_str(), 0755);
  // The child hands back plain text and the comparison happens here, in the process whose results
  // GoogleTest counts.
  std::string got = InChild(
      [&] {
        error::Result<Config> r = Load(path_);
        return r.error().message() + (r.ok() ? " | a record" : " | no record");
      },
      true);
  EXPECT_EQ(got, "open " + path_ + ": permission denied | no record");
}

// Walks one directory through three states: no file yet, a file with a fault, and a good file that
// is reached without HOME.
TEST_F(ConfigLoad, LoadDefaultReadsUnderHomeOrTheCurrentDirectory) {
  {
    ScopedEnv home("HOME", dir_.path().c_str());
    // Nothing exists below HOME yet, so this covers the first run of a user who never installed a
    // file.
    error::Result<Config> none = LoadDefault();
    EXPECT_EQ(none.error().message(), "");
    EXPECT_EQ(none.value(), Default());
    ASSERT_EQ(mkdir((dir_ / ".config").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ / ".config/harbor-bell").c_str(), 0755), 0);
    harness::WriteFile(dir_ / ".config/harbor-bell/config.toml", "[events]\nstop = 'no'\n");
    error::Result<Config> bad = LoadDefault();
    EXPECT_EQ(bad.error().message(),
              "toml: line 2 (last key \"events.stop\"): incompatible types: TOML value has type "
              "string; destination has type boolean");
    EXPECT_FALSE(bad.ok());
  }
  harness::WriteFile(dir_ / ".config/harbor-bell/config.toml", "[events]\ntool = true\n");
  // The block above has ended, and with it the first setting of HOME, so the two overrides do not
  // nest. With HOME unset the default path is relative, and the file written under the fixture's
  // directory is found only because the working directory moves there.
  ScopedEnv home("HOME", nullptr);
  ScopedCwd cwd(dir_.path());
  error::Result<Config> relative = LoadDefault();
  EXPECT_EQ(relative.error().message(), "");
  // Just the tool switch differs from the defaults, which shows that the relative path reached the
  // file; a path to nothing would have given the plain defaults.
  EXPECT_EQ(relative.value(), defaultsWith([](Config& c) { c.Events.Tool = true; }));
}

// Only names the path: neither of the two directories above the file exists at the start, so
// WriteDefault has to create them unless a test does so first. As in ConfigLoad, dir_ must be
// declared before path_.
class ConfigWriteDefault : public ::testing::Test {
 protected:
  harness::TempDir dir_;
  std::string path_ = dir_ / ".config/harbor-bell/config.toml";
};

// The umask narrows what is created. Under 022 directories come out as 0755 and the file as 0644;
// under 077 the bits of group and others go as well, leaving 0700 and 0600.
TEST_F(ConfigWriteDefault, CreatesTheDirectoriesAndTheFile) {
  struct Case {
    mode_t mask, dir_mode, file_mode;
  };
  for (Case c : {Case{022, 0755, 0644}, Case{077, 0700, 0600}}) {
    // A new directory for each mask: WriteDefault leaves an existing file alone, so a second round
    // on the same path would see the first round's modes.
    harness::TempDir home;
    std::string path = home / ".config/harbor-bell/config.toml";
    ScopedUmask mask(c.mask);
    // Differs from the defaults on purpose: the file must hold the defaults whatever the record
    // says. The list stops after ClaudeInTmux, so the remaining two members keep their own
    // initialisers.
    Config changed = Config{{false, true, true}, {"osc9", "t", "s", "i", "o", "direct"}};
    EXPECT_EQ(changed.WriteDefault(path).message(), "");
    EXPECT_EQ(modeOf(home / ".config"), c.dir_mode);
    EXPECT_EQ(modeOf(home / ".config/harbor-bell"), c.dir_mode);
    EXPECT_EQ(modeOf(path), c.file_mode);
    EXPECT_EQ(harness::ReadFile(path), kDefaultConfigFile);
  }
}

// Writes from the zero record, so the settings read back cannot have come from the object. Load
// would answer a missing file with the defaults as well; that the file exists with the right bytes
// is shown by the test before this one.
TEST_F(ConfigWriteDefault, WrittenFileLoadsAsTheDefaults) {
  ASSERT_EQ(Config{}.WriteDefault(path_).message(), "");
  error::Result<Config> got = Load(path_);
  EXPECT_EQ(got.error().message(), "");
  EXPECT_EQ(got.value(), Default());
}

// Takes the status of whatever is at the path before and after the call and demands that nothing
// moved. The rows share one path, so each must clear it again at its end for the next one to
// create its own.
TEST_F(ConfigWriteDefault, LeavesWhateverExistsUntouched) {
  ASSERT_EQ(fsys::MkdirAll(dir_ / ".config/harbor-bell", 0755).message(), "");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // The dangling link has to come before the link to a file: that later row creates the target,
  // after which the earlier link would no longer dangle.
  const Case cases[] = {
      {"empty file", [&] { harness::WriteFile(path_, ""); }},
      {"edited file", [&] { harness::WriteFile(path_, "[events]\nidle = true\n", 0600); }},
      {"directory", [&] { mkdir(path_.c_str(), 0700); }},
      {"dangling link", [&] { symlink((dir_ / "target").c_str(), path_.c_str()); }},
      {"link to a file",
       [&] {
         harness::WriteFile(dir_ / "target", "mine");
         symlink((dir_ / "target").c_str(), path_.c_str());
       }},
  };
  for (const Case& c : cases) {
    c.make();
    // Sets the modification time far into the past. With a current time, a rewrite within the same
    // second would leave the seconds compared below equal. The flag makes the call act on a link
    // itself and not on its target.
    timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, path_.c_str(), old_times, AT_SYMLINK_NOFOLLOW);
    // Taken after the times were set, because setting them updates the status change time that is
    // compared below.
    struct stat before = statOf(path_);
    // Only a regular file has text to compare; a directory or a link is judged by its status
    // alone.
    std::string content = S_ISREG(before.st_mode) ? harness::ReadFile(path_) : "";
    EXPECT_EQ(Default().WriteDefault(path_).message(), "") << c.name;
    struct stat after = statOf(path_);
    // A file replaced by a new one of the same name and content would have another inode number.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_size, before.st_size) << c.name;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.name;
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << c.name;
    // The status change time cannot be set back by a program as the modification time can, so it
    // betrays even a chmod or a rewrite that restores the old times. The nanoseconds matter
    // because the whole call usually fits within one second.
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << c.name;
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(harness::ReadFile(path_), content) << c.name;
    }
    if (S_ISDIR(before.st_mode)) {
      // rmdir succeeds only on an empty directory, so it clears the path and proves at once that
      // no file was put inside.
      EXPECT_EQ(rmdir(path_.c_str()), 0) << "nothing may appear inside the directory";
    } else {
      // Removes a link and not what it points to, so the target is still there for the check after
      // the loop.
      unlink(path_.c_str());
    }
  }
  // The comparisons above looked at the link itself; this one makes sure that nothing was written
  // through it.
  EXPECT_EQ(harness::ReadFile(dir_ / "target"), "mine");
}

TEST_F(ConfigWriteDefault, ReportsTheFileSystemsErrors) {
  // A regular file stands where the first directory should be. The message must name that
  // component and not the full path, so that the user sees what is in the way.
  harness::WriteFile(dir_ / ".config", "not a directory");
  EXPECT_EQ(Default().WriteDefault(path_).message(),
            "mkdir " + dir_ / ".config" + ": not a directory");
  EXPECT_FALSE(harness::Exists(path_));

  // Needs a second directory, as the file just written blocks .config in the fixture's one.
  harness::TempDir home;
  std::string locked = home / "locked";
  // Mode 0555 allows listing and searching but no new entries. The parent therefore exists and
  // making directories is not what fails; the error comes from opening the file.
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  // Lets other users pass through to the locked directory, so that its mode alone decides.
  chmod(home.path().c_str(), 0755);
  std::string got = InChild(
      [&] {
        return Default().WriteDefault(locked + "/config.toml").message() +
               (harness::Exists(locked + "/config.toml") ? " | created" : " | absent");
      },
      true);
  EXPECT_EQ(got, "open " + locked + "/config.toml: permission denied | absent");
}

// A file cut short would count as present on the next run and be left as it is, so a failed write
// must not leave one behind.
TEST_F(ConfigWriteDefault, RemovesAPartialFileWhenWritingFails) {
  // With 0 not a single byte can be written; with 100 the file gets a beginning before the limit
  // stops it. Both must end with the file gone.
  for (rlim_t limit : {rlim_t(0), rlim_t(100)}) {
    // Run in a child because the limit and the signal setting hold for a whole process and would
    // otherwise hit the tests that follow.
    std::string got = InChild([&] {
      // With the signal ignored, a write beyond the limit fails with EFBIG, the "file too large"
      // of the message, instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      rlimit lim;
      getrlimit(RLIMIT_FSIZE, &lim);
      // Lowers only the soft limit; the hard one keeps the value that getrlimit filled in.
      lim.rlim_cur = limit;
      setrlimit(RLIMIT_FSIZE, &lim);
      return Default().WriteDefault(path_).message() +
             (harness::Exists(path_) ? " | created" : " | absent");
    });
    EXPECT_EQ(got, "write " + path_ + ": file too large | absent") << limit;
  }
  // Without the limit the same path works again, so the failed attempts left nothing behind that
  // would pass for an existing file.
  EXPECT_EQ(Default().WriteDefault(path_).message(), "");
  EXPECT_EQ(harness::ReadFile(path_), kDefaultConfigFile);
}

// Left at its default action, the file size signal would end the process
// with the partial file still in place.
TEST_F(ConfigWriteDefault, AFileSizeLimitStillRemovesThePartialFile) {
  // The same limit as above, but the child does not ignore the signal itself: WriteDefault has to
  // survive it, or no message would come back.
  std::string got = InChild([&] {
    rlimit lim;
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &lim);
    return Default().WriteDefault(path_).message();
  });
  EXPECT_EQ(got, "write " + path_ + ": file too large");
  // Checked from the parent on the disk itself, so it holds whatever became of the child.
  EXPECT_FALSE(harness::Exists(path_));
}

// Covers a relative path with directories to create and, with "bare.toml", one that has no
// directory part at all, where there is nothing to create before the file.
TEST_F(ConfigWriteDefault, RelativePathLandsUnderTheCurrentDirectory) {
  ScopedCwd cwd(dir_.path());
  EXPECT_EQ(Default().WriteDefault(".config/harbor-bell/config.toml").message(), "");
  EXPECT_EQ(harness::ReadFile(path_), kDefaultConfigFile);
  EXPECT_EQ(Default().WriteDefault("bare.toml").message(), "");
  EXPECT_EQ(harness::ReadFile(dir_ / "bare.toml"), kDefaultConfigFile);
}

}  // namespace
}  // namespace config
