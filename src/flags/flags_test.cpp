#include "flags/flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace flags {
namespace {

using Args = std::vector<std::string>;
using Outcome = FlagSet::Outcome;

const std::string kSendListing =
    "Usage of send:\n"
    "  -body string\n"
    "    \tnotification body\n"
    "  -event string\n"
    "    \tevent type (default \"stop\")\n"
    "  -title string\n"
    "    \tnotification title\n";

const std::string kInstallListing =
    "Usage of install:\n"
    "  -all\n"
    "    \tinstall all\n"
    "  -force\n"
    "    \toverwrite existing hooks\n";

struct SendFlags {
  io::StringWriter out;
  FlagSet set{"send", out};
  std::string& title = set.String("title", "", "notification title");
  std::string& body = set.String("body", "", "notification body");
  std::string& event = set.String("event", "stop", "event type");
};

struct InstallFlags {
  io::StringWriter out;
  FlagSet set{"install", out};
  bool& all = set.Bool("all", false, "install all");
  bool& force = set.Bool("force", false, "overwrite existing hooks");
};

TEST(FlagSetTest, ParsesSendFlags) {
  const struct {
    Args args;
    Outcome outcome;
    std::string output, title, body, event;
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
       "flag needs an argument: -title\n" + kSendListing,
       "",
       "",
       "stop",
       {}},
      {{"---title", "x"},
       Outcome::kFailed,
       "bad flag syntax: ---title\n" + kSendListing,
       "",
       "",
       "stop",
       {"---title", "x"}},
      {{"-=x"}, Outcome::kFailed, "bad flag syntax: -=x\n" + kSendListing, "", "", "stop", {"-=x"}},
      {{"-x=1", "rest"},
       Outcome::kFailed,
       "flag provided but not defined: -x\n" + kSendListing,
       "",
       "",
       "stop",
       {"rest"}},
      {{"-title", "t", "-h", "rest"}, Outcome::kHelp, kSendListing, "t", "", "stop", {"rest"}},
      {{"-help"}, Outcome::kHelp, kSendListing, "", "", "stop", {}},
      {{"--h"}, Outcome::kHelp, kSendListing, "", "", "stop", {}},
      {{"--help=yes"}, Outcome::kHelp, kSendListing, "", "", "stop", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SendFlags f;
    EXPECT_EQ(f.set.Parse(c.args), c.outcome);
    EXPECT_EQ(f.out.text(), c.output);
    EXPECT_EQ(f.title, c.title);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.event, c.event);
    EXPECT_EQ(f.set.Rest(), c.rest);
  }
}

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
       "invalid boolean value \"maybe\" for -all: parse error\n" + kInstallListing,
       false,
       false,
       {}},
      {{"-force="},
       Outcome::kFailed,
       "invalid boolean value \"\" for -force: parse error\n" + kInstallListing,
       false,
       false,
       {}},
      {{"-all=yes\n"},
       Outcome::kFailed,
       "invalid boolean value \"yes\\n\" for -all: parse error\n" + kInstallListing,
       false,
       false,
       {}},
      {{"-x"},
       Outcome::kFailed,
       "flag provided but not defined: -x\n" + kInstallListing,
       false,
       false,
       {}},
      {{"-All"},
       Outcome::kFailed,
       "flag provided but not defined: -All\n" + kInstallListing,
       false,
       false,
       {}},
      {{"-h"}, Outcome::kHelp, kInstallListing, false, false, {}},
      {{"--help", "--all"}, Outcome::kHelp, kInstallListing, false, false, {"--all"}},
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

TEST(FlagSetTest, PrintsTheListingsOfBothSets) {
  SendFlags send;
  send.set.PrintDefaults();
  EXPECT_EQ(send.out.text(), kSendListing);
  InstallFlags install;
  install.set.PrintDefaults();
  EXPECT_EQ(install.out.text(), kInstallListing);
}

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

TEST(FlagSetTest, FlagNamedHelpIsAnOrdinaryFlag) {
  io::StringWriter out;
  FlagSet set("demo", out);
  bool& help = set.Bool("help", false, "show help");
  EXPECT_EQ(set.Parse({"-help"}), Outcome::kParsed);
  EXPECT_TRUE(help);
  EXPECT_EQ(set.Parse({"-h"}), Outcome::kHelp);
  EXPECT_EQ(out.text(), "Usage of demo:\n  -help\n    \tshow help\n");
}

TEST(ParseOrExitTest, EndsTheProcessOnHelpAndFailure) {
  const auto run = [](const Args& args) {
    FlagSet set("install", io::Stderr());
    (void)set.Bool("all", false, "install all");
    (void)set.Bool("force", false, "overwrite existing hooks");
    ParseOrExit(set, args);
    std::exit(7);  // parsed: ParseOrExit returned
  };
  EXPECT_EXIT(run({"-h"}), ::testing::ExitedWithCode(0), ::testing::Eq(kInstallListing));
  EXPECT_EXIT(run({"--help"}), ::testing::ExitedWithCode(0), ::testing::Eq(kInstallListing));
  EXPECT_EXIT(run({"-x"}), ::testing::ExitedWithCode(2),
              ::testing::Eq("flag provided but not defined: -x\n" + kInstallListing));
  EXPECT_EXIT(
      run({"-all=maybe"}), ::testing::ExitedWithCode(2),
      ::testing::Eq("invalid boolean value \"maybe\" for -all: parse error\n" + kInstallListing));
  EXPECT_EXIT(run({"--all", "extra"}), ::testing::ExitedWithCode(7), ::testing::Eq(""));
}

TEST(ParseOrExitTest, ReturnsWithTheValuesWhenParsed) {
  SendFlags f;
  ParseOrExit(f.set, {"-body", "B", "rest"});
  EXPECT_EQ(f.body, "B");
  EXPECT_EQ(f.set.Rest(), Args{"rest"});
  EXPECT_EQ(f.out.text(), "");
}

}  // namespace
}  // namespace flags
