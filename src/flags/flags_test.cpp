/*
 * Checks flag parsing and the printed listing by comparing the outcome, the exact output, the flag
 * values and the leftover words. Two fixtures mirror a set of text flags and a set of boolean
 * flags, each writing into a string that the tests read back. Table-driven tests build a new
 * fixture for each case, run Parse once and then look at the bound references; the remaining tests
 * cover layout and the help names.
 */
#include "flags/flags.h"

#include <gtest/gtest.h>

#include "program_texts.h"

namespace flags {
namespace {

using Args = std::vector<std::string>;
using Outcome = FlagSet::Outcome;
using harness::kInstallFlagListing;
using harness::kSendFlagListing;

// The member order matters: out must exist before set refers to it, and set before the references
// are bound to its entries. Only event has a non-empty default, so a case that leaves it alone
// expects "stop".
struct SendFlags {
  io::StringWriter out;
  FlagSet set{"send", out};
  std::string& title = set.String("title", "", "notification title");
  std::string& body = set.String("body", "", "notification body");
  std::string& event = set.String("event", "stop", "event type");
};

// Follows the same construction order as SendFlags. Both defaults are false, so true in a result
// can only come from an argument.
struct InstallFlags {
  io::StringWriter out;
  FlagSet set{"install", out};
  bool& all = set.Bool("all", false, "install all");
  bool& force = set.Bool("force", false, "overwrite existing hooks");
};

// Text flags take the next word whatever it looks like: {"-title", "-x"} sets title to "-x". The
// last value wins when a flag is repeated, and parsing stops at the first word that is not a flag,
// so {"hello", "--title", "x"} leaves title empty and all three words in rest.
TEST(FlagSetTest, ParsesSendFlags) {
  const struct {
    Args args;
    Outcome outcome;
    // output is everything written during Parse: empty on success, the listing alone on help, and
    // the message followed by the listing on failure.
    std::string output, title, body, event;
    // After a failure, rest shows how far parsing got: "-title" without a value is used up and
    // leaves nothing, while "---title" is still there with the word after it.
    Args rest;
  } cases[] = {
      {{}, Outcome::kParsed, "", "", "", "stop", {}},
      {{"--title=a=b"}, Outcome::kParsed, "", "a=b", "", "stop", {}},
      {{"-title", "-x"}, Outcome::kParsed, "", "-x", "", "stop", {}},
      {{"-title", "T", "--body", "B", "-event=idle", "left", "-x"},
       Outcome::kParsed,
       "",
       "T",
       "B",
       "idle",
       {"left", "-x"}},
      {{"-title=", "-body", ""}, Outcome::kParsed, "", "", "", "stop", {}},
      {{"-title", "one", "--title", "two"}, Outcome::kParsed, "", "two", "", "stop", {}},
      {{"hello", "--title", "x"}, Outcome::kParsed, "", "", "", "stop", {"hello", "--title", "x"}},
      {{"--", "-title", "x"}, Outcome::kParsed, "", "", "", "stop", {"-title", "x"}},
      {{"-title", "x", "-", "-body", "y"},
       Outcome::kParsed,
       "",
       "x",
       "",
       "stop",
       {"-", "-body", "y"}},
      {{"", "-title", "x"}, Outcome::kParsed, "", "", "", "stop", {"", "-title", "x"}},
      {{"-title"},
       Outcome::kFailed,
       "flag needs an argument: -title\n" + kSendFlagListing,
       "",
       "",
       "stop",
       {}},
      {{"---title", "x"},
       Outcome::kFailed,
       "bad flag syntax: ---title\n" + kSendFlagListing,
       "",
       "",
       "stop",
       {"---title", "x"}},
      {{"-=x"},
       Outcome::kFailed,
       "bad flag syntax: -=x\n" + kSendFlagListing,
       "",
       "",
       "stop",
       {"-=x"}},
      {{"-x=1", "rest"},
       Outcome::kFailed,
       "flag provided but not defined: -x\n" + kSendFlagListing,
       "",
       "",
       "stop",
       {"rest"}},
      {{"-title", "t", "-h", "rest"}, Outcome::kHelp, kSendFlagListing, "t", "", "stop", {"rest"}},
      {{"-help"}, Outcome::kHelp, kSendFlagListing, "", "", "stop", {}},
      {{"--h"}, Outcome::kHelp, kSendFlagListing, "", "", "stop", {}},
      {{"--help=yes"}, Outcome::kHelp, kSendFlagListing, "", "", "stop", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new set for each case, because Parse changes the stored values and nothing puts the
    // defaults back.
    SendFlags f;
    // Parse has to run before the checks below, which read its results through the references.
    EXPECT_EQ(f.set.Parse(c.args), c.outcome);
    EXPECT_EQ(f.out.text(), c.output);
    EXPECT_EQ(f.title, c.title);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.event, c.event);
    EXPECT_EQ(f.set.Rest(), c.rest);
  }
}

// A boolean takes a value only after "=": {"--force", "false"} turns force on, ends the flags at
// "false" and leaves that word in rest. Later settings override earlier ones, so {"-all",
// "-all=0"} ends as false. Names are case-sensitive, which makes "-All" undefined, and an empty
// value as in "-force=" is an error, not true.
TEST(FlagSetTest, ParsesInstallFlags) {
  const struct {
    Args args;
    Outcome outcome;
    std::string output;
    bool all, force;
    Args rest;
  } cases[] = {
      {{}, Outcome::kParsed, "", false, false, {}},
      {{"--all", "-force"}, Outcome::kParsed, "", true, true, {}},
      {{"--force", "false"}, Outcome::kParsed, "", false, true, {"false"}},
      {{"-all=false"}, Outcome::kParsed, "", false, false, {}},
      {{"-all", "-all=0"}, Outcome::kParsed, "", false, false, {}},
      {{"-all=T", "--force=TRUE"}, Outcome::kParsed, "", true, true, {}},
      {{"-all=True", "-force=1"}, Outcome::kParsed, "", true, true, {}},
      {{"-all=t", "-all=F"}, Outcome::kParsed, "", false, false, {}},
      {{"-all=true", "-all=FALSE"}, Outcome::kParsed, "", false, false, {}},
      {{"-all=true", "-all=f", "-force=False"}, Outcome::kParsed, "", false, false, {}},
      {{"--all", "extra", "--force"}, Outcome::kParsed, "", true, false, {"extra", "--force"}},
      {{"-all=maybe"},
       Outcome::kFailed,
       "invalid boolean value \"maybe\" for -all: parse error\n" + kInstallFlagListing,
       false,
       false,
       {}},
      {{"-force="},
       Outcome::kFailed,
       "invalid boolean value \"\" for -force: parse error\n" + kInstallFlagListing,
       false,
       false,
       {}},
      {{"-all=yes\n"},
       Outcome::kFailed,
       "invalid boolean value \"yes\\n\" for -all: parse error\n" + kInstallFlagListing,
       false,
       false,
       {}},
      {{"-x"},
       Outcome::kFailed,
       "flag provided but not defined: -x\n" + kInstallFlagListing,
       false,
       false,
       {}},
      {{"-All"},
       Outcome::kFailed,
       "flag provided but not defined: -All\n" + kInstallFlagListing,
       false,
       false,
       {}},
      {{"-h"}, Outcome::kHelp, kInstallFlagListing, false, false, {}},
      {{"--help", "--all"}, Outcome::kHelp, kInstallFlagListing, false, false, {"--all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    InstallFlags f;
    EXPECT_EQ(f.set.Parse(c.args), c.outcome);
    EXPECT_EQ(f.out.text(), c.output);
    EXPECT_EQ(f.all, c.all);
    EXPECT_EQ(f.force, c.force);
    EXPECT_EQ(f.set.Rest(), c.rest);
  }
}

// Calls PrintDefaults without Parse, so the output has to be the bare listing with no message in
// front.
TEST(FlagSetTest, PrintsTheListingsOfBothSets) {
  SendFlags send;
  send.set.PrintDefaults();
  EXPECT_EQ(send.out.text(), kSendFlagListing);
  InstallFlags install;
  install.set.PrintDefaults();
  EXPECT_EQ(install.out.text(), kInstallFlagListing);
}

// Covers both sides of the one-line limit: "v" and "q" keep their help beside the name, while "ab"
// and the two-byte "\xc3\xa9" push it to the next line.
TEST(FlagSetTest, LaysOutShortBooleansDefaultsAndMultiLineHelp) {
  io::StringWriter out;
  FlagSet set("demo", out);
  (void)set.Bool("v", true, "verbose\noutput");
  (void)set.Bool("q", false, "quiet");
  (void)set.Bool("\xc3\xa9", false, "two bytes");
  (void)set.Bool("ab", true, "two letters");
  (void)set.String("s", "a\"b\n", "one\ntwo\n");
  (void)set.String("Z", "", "capital");
  set.PrintDefaults();
  // Entries come in byte order, not in the order defined: "Z" is 0x5a, the lower-case letters
  // follow, and 0xc3 sorts last. The help of "s" ends in a newline, so its quoted default stands
  // alone on an indented line. "Z" has an empty default and "q" a false one, so neither shows any.
  EXPECT_EQ(out.text(),
            "Usage of demo:\n"
            "  -Z string\n"
            "    \tcapital\n"
            "  -ab\n"
            "    \ttwo letters (default true)\n"
            "  -q\tquiet\n"
            "  -s string\n"
            "    \tone\n"
            "    \ttwo\n"
            "    \t (default \"a\\\"b\\n\")\n"
            "  -v\tverbose\n"
            "    \toutput (default true)\n"
            "  -\xc3\xa9\n"
            "    \ttwo bytes\n");
}

// A defined "help" hides the built-in one, but only under that exact name; "h" still asks for the
// listing.
TEST(FlagSetTest, FlagNamedHelpIsAnOrdinaryFlag) {
  io::StringWriter out;
  FlagSet set("demo", out);
  bool& help = set.Bool("help", false, "show help");
  EXPECT_EQ(set.Parse({"-help"}), Outcome::kParsed);
  EXPECT_TRUE(help);
  EXPECT_EQ(set.Parse({"-h"}), Outcome::kHelp);
  // Also shows that the first Parse wrote nothing, since out collects the text of both calls.
  EXPECT_EQ(out.text(), "Usage of demo:\n  -help\n    \tshow help\n");
}

}  // namespace
}  // namespace flags
