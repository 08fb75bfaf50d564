/*
 * Runs the harbor-bell binary with the doctor command and compares its whole report with the
 * expected text. The DoctorTest fixture holds an empty home directory and a fake tmux found
 * through PATH; a test first gives the fake an answer for each query, keyed by the query's
 * arguments, then runs doctor and checks the output. An answer stays until it is replaced, and the
 * fake's log of calls grows through the test, so tests compare it whole or from a remembered
 * length. Tables with many rows about one subject are value-parameterised suites on the same
 * fixture, so each row gets a new home and a new log.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "run_binary.h"

namespace {

using harness::RunResult;
using Calls = std::vector<std::string>;

// Puts doctor inside tmux; a run that leaves this variable out, or sets it empty, is outside.
const std::string kTmux = "TMUX=/tmp/tmux-1000/default,4242,0";

class DoctorTest : public ::testing::Test {
 protected:
  // Adds HOME and PATH to the given variables, so a test that needs other values for these two
  // calls harness::Run itself. PATH names only the fake's directory, yet the report has no line
  // about harbor-bell missing there; tests that want that line turn binary_on_path off.
  RunResult RunDoctor(std::vector<std::string> env, std::vector<std::string> args = {"doctor"}) {
    env.push_back("HOME=" + home_.path());
    env.push_back("PATH=" + tmux_.bin_dir());
    return harness::Run({.args = std::move(args), .env = std::move(env)});
  }
  // The whole report inside tmux, with the given passthrough and tty lines.
  std::string InsideReport(const std::string& passthrough, const std::string& tty) {
    // The passthrough line comes without its newline and the tty as the bare path, so a failed
    // query is written as "". The five lines made here are the healthy report; lines about
    // problems are added after them.
    return "harbor-bell doctor\n✓ running inside tmux\n" + passthrough + "\n  client_tty=" + tty +
           "\n  config=" + ConfigPath() + "\n";
  }
  // No test gets this file for free: the fixture leaves it missing, which doctor does not count as
  // a problem.
  std::string ConfigPath() { return home_.path() + "/.config/harbor-bell/config.toml"; }
  // Status 0 and an empty stderr are part of every expectation, since doctor puts the problems it
  // finds on stdout and does not fail because of them.
  void ExpectReport(const RunResult& r, const std::string& out) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  harness::TempDir home_;
  harness::TempDir tmux_dir_;
  // Built from tmux_dir_'s path, so it has to be declared after it: members are initialised in the
  // order of declaration.
  harness::FakeTmux tmux_{tmux_dir_.path()};
};

TEST_F(DoctorTest, OutsideTmuxThreeLinesAndNoTmuxRun) {
  const std::string want =
      "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n  config=" + ConfigPath() + "\n";
  ExpectReport(RunDoctor({}), want);
  // An empty TMUX counts as outside, and words after "doctor" change nothing.
  ExpectReport(RunDoctor({"TMUX="}, {"doctor", "--verbose", "x"}), want);
  EXPECT_EQ(tmux_.Calls(), Calls{});

  // The path is cleaned lexically, and the file need not exist.
  RunResult r = harness::Run({.args = {"doctor"}, .env = {"HOME=" + home_.path() + "//./"}});
  // A home of "/tmp/x//./" must show as "/tmp/x/.config/harbor-bell/config.toml", the same line as
  // for "/tmp/x".
  ExpectReport(r, want);
}

TEST_F(DoctorTest, PassthroughAnswers) {
  // The advice for a global value, or for none at all, names the configuration file; a value set
  // on the pane or the window gets another one.
  const std::string off_hint = " — add to ~/.tmux.conf: set -g allow-passthrough on";
  // Only exact "on" and "all" pass, so "On" is shown as a failure, in quotes. In the last row tmux
  // prints "on" but exits with 1: the error is reported and the printed value is not.
  const struct {
    std::string answer;
    int status;
    std::string line;
  } cases[] = {
      {harness::PassthroughAnswer("on"), 0, "✓ allow-passthrough=on"},
      {harness::PassthroughAnswer("all"), 0, "✓ allow-passthrough=all"},
      {harness::PassthroughAnswer("off"), 0, "✗ allow-passthrough=\"off\"" + off_hint},
      {harness::PassthroughAnswer("On"), 0, "✗ allow-passthrough=\"On\"" + off_hint},
      {"window\nglobal\n", 0, "✗ allow-passthrough=\"\"" + off_hint},
      {"", 0, "✗ allow-passthrough=\"\"" + off_hint},
      {harness::PassthroughAnswer("on"), 1, "✗ allow-passthrough check failed: exit status 1"},
  };
  // Set once before the loop, as only the passthrough answer changes from row to row.
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7", "xterm-256color"));
  for (const auto& c : cases) {
    tmux_.Answer(harness::kPassthroughQuery, c.answer, c.status);
    ExpectReport(RunDoctor({kTmux}), InsideReport(c.line, "/dev/pts/7"));
  }
  // Two calls for each row, passthrough first, which makes 14 for the 7 rows. The client is asked
  // about even in the row where the passthrough query failed.
  Calls want;
  for (size_t i = 0; i < std::size(cases); ++i) {
    want.insert(want.end(), {harness::kPassthroughQuery, harness::kClientQuery});
  }
  EXPECT_EQ(tmux_.Calls(), want);
}

// The value that applies to the pane is its own, else its window's, else the
// global one; the line names the pane or the window when one of them sets
// it, and then the fix is made there.
TEST_F(DoctorTest, PassthroughAsItAppliesToThePane) {
  // The columns run from the widest scope to the narrowest, and the last one that is not empty
  // decides. With "on", "off" and "all" the pane's "all" wins, though the window says "off".
  const struct {
    std::string global, window, pane, line;
  } cases[] = {
      {"on", "", "off",
       "✗ allow-passthrough=\"off\" (set on this pane) — run in it: tmux set -p "
       "allow-passthrough on"},
      {"on", "off", "",
       "✗ allow-passthrough=\"off\" (set on this window) — run in it: tmux set -w "
       "allow-passthrough on"},
      {"on", "off", "all", "✓ allow-passthrough=all (set on this pane)"},
      {"off", "on", "", "✓ allow-passthrough=on (set on this window)"},
      {"off", "all", "on", "✓ allow-passthrough=on (set on this pane)"},
      {"off", "off", "off",
       "✗ allow-passthrough=\"off\" (set on this pane) — run in it: tmux set -p "
       "allow-passthrough on"},
      {"on", "", "", "✓ allow-passthrough=on"},
  };
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7", "xterm-256color"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    tmux_.Answer(harness::kPassthroughQuery,
                 harness::PassthroughAnswer(c.global, c.window, c.pane));
    ExpectReport(RunDoctor({kTmux}), InsideReport(c.line, "/dev/pts/7"));
  }

  // The pane that TMUX_PANE names is the one asked about.
  const std::string pane_query =
      "show-options -p -t %3 allow-passthrough ; display-message -p window ; show-options -w -t "
      "%3 allow-passthrough ; display-message -p global ; show-options -gw allow-passthrough";
  // Only the queries with "-t %3" get this pane's answer; the loop's answers belong to the queries
  // without a target.
  tmux_.Answer(pane_query, harness::PassthroughAnswer("on", "", "off"));
  // Puts "-t %3" between "display-message" and "-p" by cutting the common start off the plain
  // query, so the format itself is written in one place only.
  const std::string client_query =
      "display-message -t %3 -p " +
      harness::kClientQuery.substr(std::string("display-message -p ").size());
  tmux_.Answer(client_query, harness::ClientAnswer("/dev/pts/7", "xterm-256color"));
  ExpectReport(RunDoctor({kTmux, "TMUX_PANE=%3"}),
               InsideReport("✗ allow-passthrough=\"off\" (set on this pane) — run in it: tmux "
                            "set -p allow-passthrough on",
                            "/dev/pts/7"));
  // The log still holds the loop's calls, so only its last two entries are compared: passthrough,
  // then client.
  EXPECT_EQ(tmux_.Calls().end()[-2], pane_query);
  EXPECT_EQ(tmux_.Calls().end()[-1], client_query);
}

// The fake prints a good device and then fails, so the empty client_tty shows that output of a
// failed run is dropped. No line reports this failure.
TEST_F(DoctorTest, FailedClientQueryLeavesThePathEmpty) {
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on"));
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7"), 1);
  ExpectReport(RunDoctor({kTmux}), InsideReport("✓ allow-passthrough=on", ""));
  // An end by a signal has to look the same in the report as a failing exit status.
  tmux_.KillWith(harness::kClientQuery, 15);
  ExpectReport(RunDoctor({kTmux}), InsideReport("✓ allow-passthrough=on", ""));
}

// The line about a tmux outside follows the tmux lines; a healthy report
// with no tmux outside keeps its five lines. A name of the screen family may
// be GNU screen's as well, and the line says what to set for it.
std::string outerLine(const std::string& name) {
  // Gives the whole line with its newline, so callers can append it to a report or leave it out.
  std::string line = "! another tmux runs outside (client terminal " + name +
                     "): notifications are wrapped for it; it needs allow-passthrough on, and "
                     "its pane in view";
  // True for "screen" and for "screen-256color". GNU screen's own "screen.<terminal>" names would
  // match as well, but no caller passes one, since for those doctor prints no such line.
  if (name.starts_with("screen")) {
    line += ". GNU screen uses this name too: under screen, set outer_tmux = \"never\"";
  }
  return line + "\n";
}

const std::string kOuterPassthrough = "✓ allow-passthrough=on";
// The same text as InsideReport without its config line. It is a constant because the rows of
// outerTermnames are made without a fixture, so the path of the home is not known there. It uses
// kOuterPassthrough, which must stay above it: these strings are initialised from top to bottom.
const std::string kOuterHead = "harbor-bell doctor\n✓ running inside tmux\n" + kOuterPassthrough +
                               "\n  client_tty=/dev/pts/7\n";
const std::string kOuterOutside = "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n";

// One client terminal name, the variables doctor runs with and what it should print; the test adds
// the config line, which depends on the fixture's home.
struct OuterTermname {
  std::string termname;
  std::vector<std::string> env;
  std::string out;  // the report up to its config line
};

// "tmuxx" is there to show that a mere prefix does not count, and the row with STY that GNU screen
// outside suppresses a name which would otherwise match.
std::vector<OuterTermname> outerTermnames() {
  const std::string head = kOuterHead;
  return {
      {"tmux-256color", {kTmux}, head + outerLine("tmux-256color")},
      {"tmux", {kTmux}, head + outerLine("tmux")},
      {"screen", {kTmux}, head + outerLine("screen")},
      {"screen-256color", {kTmux}, head + outerLine("screen-256color")},
      {"xterm-256color", {kTmux}, head},
      {"screen.xterm-256color", {kTmux}, head},
      {"tmuxx", {kTmux}, head},
      // GNU screen outside: no tmux is taken to run there.
      {"tmux-256color", {kTmux, "STY=1234.pts-0.host"}, head},
  };
}

// gtest finds this overload by its argument's type and prints the parameter with it. Two rows
// share the name tmux-256color, so the other variables are added: the second one reads
// "tmux-256color STY".
void PrintTo(const OuterTermname& c, std::ostream* os) {
  std::string text = c.termname;
  for (const std::string& var : c.env) {
    // Copies the part before "=" only, which keeps the variable's value out of the text; TMUX is
    // skipped, being in each row.
    if (!var.starts_with("TMUX=")) text.append(" ").append(var, 0, var.find('='));
  }
  *os << harness::CaseWords(text);
}

class OuterTermnameDoctorTest : public DoctorTest,
                                public ::testing::WithParamInterface<OuterTermname> {};

TEST_P(OuterTermnameDoctorTest, NamesAnotherTmuxOutside) {
  const OuterTermname& c = GetParam();
  const std::string config = "  config=" + ConfigPath() + "\n";
  const Calls two = {harness::kPassthroughQuery, harness::kClientQuery};
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on"));
  SCOPED_TRACE(c.termname);
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7", c.termname));
  // Taken before the run, so that the comparison covers just the calls doctor makes.
  const size_t seen = tmux_.Calls().size();
  ExpectReport(RunDoctor(c.env), c.out + config);
  Calls calls = tmux_.Calls();
  // Both queries are made in each row, also with STY set, since the report still needs client_tty.
  EXPECT_EQ(Calls(calls.begin() + long(seen), calls.end()), two);
}

INSTANTIATE_TEST_SUITE_P(Termnames, OuterTermnameDoctorTest, ::testing::ValuesIn(outerTermnames()),
                         harness::CaseNamer());

// The cases that do not fit the table: a client without a terminal, and a doctor that runs outside
// tmux and goes by TERM.
TEST_F(DoctorTest, NamesAnotherTmuxOutside) {
  const std::string passthrough = kOuterPassthrough;
  const std::string head = kOuterHead;
  const std::string config = "  config=" + ConfigPath() + "\n";
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on"));

  // No client terminal: its terminal name does not count.
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("", "tmux-256color"));
  // The name tmux-256color would give a line of its own if the terminal were not empty.
  ExpectReport(RunDoctor({kTmux}), InsideReport(passthrough, ""));
  // Remembered here, because the run above did call tmux while the ones below must not.
  const size_t seen = tmux_.Calls().size();

  // Outside tmux, TERM tells, and tmux is not run.
  const std::string outside = kOuterOutside;
  ExpectReport(RunDoctor({"TERM=tmux-256color"}), outside + outerLine("tmux-256color") + config);
  ExpectReport(RunDoctor({"TERM=screen"}), outside + outerLine("screen") + config);
  ExpectReport(RunDoctor({"TERM=screen-256color"}),
               outside + outerLine("screen-256color") + config);
  ExpectReport(RunDoctor({"TERM=screen.xterm-256color"}), outside + config);
  ExpectReport(RunDoctor({"TERM=xterm-256color"}), outside + config);
  // TERM=screen gave the line a few runs earlier; with STY set it is GNU screen's name and gives
  // none.
  ExpectReport(RunDoctor({"TERM=screen", "STY=1234.pts-0.host"}), outside + config);
  EXPECT_EQ(tmux_.Calls().size(), seen);
}

// The setting decides as it does for delivery: "never" leaves the line out
// and "always" names the setting.
class OuterTmuxSettingDoctorTest : public DoctorTest,
                                   public ::testing::WithParamInterface<std::string> {};

TEST_P(OuterTmuxSettingDoctorTest, NamesAnotherTmuxOutside) {
  const std::string head = kOuterHead;
  const std::string config = "  config=" + ConfigPath() + "\n";
  const std::string outside = kOuterOutside;
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on"));
  // Names the setting where the other form names the client's terminal, as with "always" the
  // terminal name plays no part.
  const std::string always =
      "! another tmux runs outside (outer_tmux = \"always\"): notifications are wrapped for "
      "it; it needs allow-passthrough on, and its pane in view\n";
  // "screen" would bring out the line by itself, so its absence under "never" is the setting's
  // doing.
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7", "screen"));
  std::filesystem::create_directories(home_.path() + "/.config/harbor-bell");
  const std::string& setting = GetParam();
  SCOPED_TRACE(setting);
  harness::WriteFile(ConfigPath(), "[notify]\nouter_tmux = \"" + setting + "\"\n");
  // The same line, or none, is expected for all four runs: neither being inside tmux nor TERM may
  // change what the setting says. Under "always" even xterm-256color gets it.
  const std::string line = setting == "always" ? always : "";
  ExpectReport(RunDoctor({kTmux}), head + line + config);
  ExpectReport(RunDoctor({"TERM=tmux-256color"}), outside + line + config);
  ExpectReport(RunDoctor({"TERM=screen"}), outside + line + config);
  ExpectReport(RunDoctor({"TERM=xterm-256color"}), outside + line + config);
}

INSTANTIATE_TEST_SUITE_P(Settings, OuterTmuxSettingDoctorTest, ::testing::Values("never", "always"),
                         harness::CaseNamer());

// What comes from outside (TERM, tmux's answers, the home directory, the
// configuration's error) reaches the screen with each control character and
// each invalid byte as "?", so it can start no escape sequence.
TEST_F(DoctorTest, PrintsNoControlByteFromOutside) {
  // This value starts with "all" but is not "all", so it counts as off. It is printed in quotes,
  // where the bytes turn into the visible text \x1b and \x9b and not into "?".
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on", "", "all\x1b[2J\x9b"));
  // Here each bad byte becomes one "?", so the device shows as "/dev/pts/7?[31m?". The BEL after
  // tmux-256color does not keep the name from counting as tmux's.
  tmux_.Answer(harness::kClientQuery,
               harness::ClientAnswer("/dev/pts/7\x1b[31m\xff", "tmux-256color\x07"));
  harness::TempDir odd_home;
  // A Linux file name may hold any byte but "/" and NUL, so such a home can really be made. The
  // lone \xc3 starts a two-byte UTF-8 character that never comes, which makes it invalid.
  const std::string home = odd_home / "h\x1b[1m\xc3";
  std::filesystem::create_directories(home + "/.config/harbor-bell");
  harness::WriteFile(home + "/.config/harbor-bell/config.toml", "[events]\nstop = \"yes\"\n");
  const std::string shown_home = odd_home / "h?[1m?";
  // The home shows up twice, in the config line and in the error about the file, and both must be
  // cleaned. The wrong type of "stop" is what brings out the second.
  const std::string config_line =
      "  config=" + shown_home + "/.config/harbor-bell/config.toml\n✗ config: " + shown_home +
      "/.config/harbor-bell/config.toml: toml: line 2 (last key \"events.stop\"): incompatible "
      "types: TOML value has type string; destination has type boolean\n";
  const struct {
    std::vector<std::string> env;
    std::string out;
  } cases[] = {
      {{kTmux},
       "harbor-bell doctor\n✓ running inside tmux\n✗ allow-passthrough=\"all\\x1b[2J\\x9b\" (set "
       "on this pane) — run in it: tmux set -p allow-passthrough on\n  "
       "client_tty=/dev/pts/7?[31m?\n! another tmux runs outside (client terminal "
       "tmux-256color?): notifications are wrapped for it; it needs allow-passthrough on, and its "
       "pane in view\n" +
           config_line},
      {{"TERM=tmux-256color\x1b[5m"},
       "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n! another tmux runs outside "
       "(client terminal tmux-256color?[5m): notifications are wrapped for it; it needs "
       "allow-passthrough on, and its pane in view\n" +
           config_line},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = c.env;
    // Not RunDoctor, which would add the fixture's plain home.
    env.insert(env.end(), {"HOME=" + home, "PATH=" + tmux_.bin_dir()});
    ExpectReport(harness::Run({.args = {"doctor"}, .env = env}), c.out);
  }
}

TEST_F(DoctorTest, WriteFailureIsIgnored) {
  // Writes to /dev/full fail with "no space left on device", so the report cannot be delivered.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  RunResult r =
      harness::Run({.args = {"doctor"}, .env = {"HOME=" + home_.path()}, .stdout_fd = full});
  close(full);
  // The output went to the device, so none is expected here; what counts is that stderr stays
  // empty and the status 0.
  ExpectReport(r, "");
}

// A tmux in the working directory, reached only through an empty, "." or
// relative PATH entry, is never run.
TEST_F(DoctorTest, TmuxFoundRelativeToTheWorkingDirectoryIsNotRun) {
  const std::string refused =
      "✗ allow-passthrough check failed: exec: \"tmux\": cannot run executable found relative "
      "to current directory";
  // Each row pairs a PATH with the working directory from which it leads to the fake: an empty
  // last entry, "." and the relative "bin".
  const struct {
    std::string path, cwd;
  } cases[] = {
      {"/nonexistent:", tmux_.bin_dir()},
      {".", tmux_.bin_dir()},
      {"bin:/nonexistent", tmux_dir_.path()},
  };
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on"));
  for (const auto& c : cases) {
    RunResult r = harness::Run({.args = {"doctor"},
                                .env = {kTmux, "HOME=" + home_.path(), "PATH=" + c.path},
                                .cwd = c.cwd});
    // The client query is refused in the same way, hence the empty client_tty, but only the
    // passthrough line gives the reason.
    ExpectReport(r, InsideReport(refused, ""));
  }
  // The fake logs each run, so an empty log proves that the file found was not started.
  EXPECT_EQ(tmux_.Calls(), Calls{});
}

// Relative entries before the real tmux are passed over, and the one they
// lead to never runs.
TEST_F(DoctorTest, TmuxBehindARelativeEntryIsFound) {
  harness::TempDir project;
  mkdir((project / "bin").c_str(), 0755);
  // One tmux for "." and the empty entry, one for "bin"; either would leave a marker file if it
  // ran.
  for (const std::string& planted : {project / "tmux", project / "bin/tmux"}) {
    harness::WriteFile(planted, "#!/bin/sh\necho ran > '" + project / "planted-ran" + "'\n", 0755);
  }
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on"));
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7", "xterm-256color"));
  Calls want;
  // The relative entries come before the fake's directory here, so the search has to go on after
  // them and not stop with the refusal of the test above.
  for (const std::string& path :
       {".:" + tmux_.bin_dir(), ":" + tmux_.bin_dir(), "bin:.:" + tmux_.bin_dir() + ":"}) {
    RunResult r = harness::Run({.args = {"doctor"},
                                .env = {kTmux, "HOME=" + home_.path(), "PATH=" + path},
                                .cwd = project.path()});
    ExpectReport(r, InsideReport("✓ allow-passthrough=on", "/dev/pts/7"));
    want.insert(want.end(), {harness::kPassthroughQuery, harness::kClientQuery});
  }
  EXPECT_EQ(tmux_.Calls(), want);
  // Checked as well as the log, since a planted script does not write to the log.
  EXPECT_FALSE(harness::Exists(project / "planted-ran"));
}

// Expected where binary_on_path is off and no absolute PATH entry leads to a harbor-bell that can
// be run.
const std::string kNotOnPath = "✗ harbor-bell is not on PATH: the agents cannot run its hooks\n";

// A configuration that does not load fails every hook: the report says so
// after the configuration line, and doctor itself still succeeds.
TEST_F(DoctorTest, ConfigurationThatFailsToLoad) {
  const std::string dir = home_ / ".config/harbor-bell";
  std::filesystem::create_directories(dir);
  // The row with empty text does not mean an empty file: the loop makes a directory at the path
  // for it, which is how "not a regular file" comes about.
  const struct {
    std::string toml, line;
  } cases[] = {
      {"[events]\nstop = \"yes\"\n",
       "✗ config: " + ConfigPath() +
           ": toml: line 2 (last key \"events.stop\"): incompatible types: TOML value has type "
           "string; destination has type boolean\n"},
      {"[events\n", "✗ config: " + ConfigPath() +
                        ": toml: line 1: error while parsing table header: expected ']', saw "
                        "'\\n'\n"},
      {"", "✗ config: " + ConfigPath() + ": not a regular file\n"},
  };
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on"));
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7", "xterm-256color"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    // The row before may have left a file or a directory there, and remove_all takes away either.
    std::filesystem::remove_all(ConfigPath());
    if (c.toml.empty()) {
      std::filesystem::create_directory(ConfigPath());
    } else {
      harness::WriteFile(ConfigPath(), c.toml);
    }
    // The complaint follows the config line both outside and inside tmux, so each row runs twice.
    ExpectReport(RunDoctor({}),
                 "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n  config=" +
                     ConfigPath() + "\n" + c.line);
    ExpectReport(RunDoctor({kTmux}), InsideReport("✓ allow-passthrough=on", "/dev/pts/7") + c.line);
  }
  // A file that loads, even one that sets nothing, is no problem.
  std::filesystem::remove_all(ConfigPath());
  harness::WriteFile(ConfigPath(), "# nothing set\n");
  // Ends with the config line: the complaint from the rows above must be gone.
  ExpectReport(RunDoctor({}), "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n  config=" +
                                  ConfigPath() + "\n");
}

// Found through PATH means an executable regular file named harbor-bell in a
// directory that PATH names absolutely: an empty, "." or relative entry
// names whatever directory the agent runs in, which is not where it looks.
TEST_F(DoctorTest, HarborBellNotFoundThroughPath) {
  harness::TempDir bins;
  // Makes a directory under bins and returns its path, so that each kind of harbor-bell has a PATH
  // entry to itself.
  auto binDir = [&](const std::string& name) {
    const std::string dir = bins / name;
    mkdir(dir.c_str(), 0755);
    return dir;
  };
  const std::string script = binDir("script"), link = binDir("link");
  // A stub is enough, because the lookup goes by name, file type and mode and not by content.
  harness::WriteFile(script + "/harbor-bell", "#!/bin/sh\n", 0755);
  // A symbolic link counts by what it leads to, here the real binary.
  ASSERT_EQ(symlink(harness::BinaryPath().c_str(), (link + "/harbor-bell").c_str()), 0);
  const std::string plain = binDir("not-executable"), directory = binDir("directory"),
                    fifo = binDir("fifo"), dangling = binDir("dangling");
  // Each of these four fails for one reason: no execute bit, a directory, a fifo, a link to
  // nothing. The directory and the fifo get mode 0755, so the file type alone must rule them out.
  harness::WriteFile(plain + "/harbor-bell", "#!/bin/sh\n", 0644);
  mkdir((directory + "/harbor-bell").c_str(), 0755);
  ASSERT_EQ(mkfifo((fifo + "/harbor-bell").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/nonexistent/harbor-bell", (dangling + "/harbor-bell").c_str()), 0);

  const std::string tmux = tmux_.bin_dir();
  // The row that ends in link shows that entries which do not fit are passed over. The rows with a
  // relative entry start in a directory where it does lead to the script, so "false" there means
  // that the entry itself was refused.
  const struct {
    std::optional<std::string> path;  // nullopt: unset
    bool found;
    std::string cwd = "";  // where relative entries lead
  } cases[] = {
      {std::nullopt, false},
      {"", false},
      {tmux, false},
      {tmux + ":" + plain + ":" + directory + ":" + fifo + ":" + dangling, false},
      // Relative entries, run from where they lead to a harbor-bell.
      {tmux + ":.", false, script},
      {tmux + ":", false, script},
      {":" + tmux, false, script},
      {tmux + ":script", false, bins.path()},
      {tmux + ":" + script, true},
      {plain + ":" + directory + ":" + fifo + ":" + dangling + ":" + link, true},
      {".:" + link, true, script},
  };
  const std::string outside =
      "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n  config=" + ConfigPath() + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("unset"));
    std::vector<std::string> env = {"HOME=" + home_.path()};
    // An unset PATH is a case of its own, so the variable is left out for it; "" still sets it.
    if (c.path) env.push_back("PATH=" + *c.path);
    RunResult r =
        harness::Run({.args = {"doctor"}, .env = env, .cwd = c.cwd, .binary_on_path = false});
    ExpectReport(r, outside + (c.found ? "" : kNotOnPath));
  }
  // Inside tmux too, after the configuration's own line.
  std::filesystem::create_directories(home_ / ".config/harbor-bell");
  // An integer where a string belongs: it makes the configuration fail to load, so both complaints
  // show and their order can be checked.
  harness::WriteFile(ConfigPath(), "[notify]\nprotocol = 9\n");
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("on"));
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7", "xterm-256color"));
  RunResult r = harness::Run({.args = {"doctor"},
                              .env = {kTmux, "HOME=" + home_.path(), "PATH=" + tmux},
                              .binary_on_path = false});
  ExpectReport(r, InsideReport("✓ allow-passthrough=on", "/dev/pts/7") +
                      "✗ config: " + ConfigPath() +
                      ": toml: line 2 (last key \"notify.protocol\"): incompatible types: TOML "
                      "value has type integer; destination has type string\n" +
                      kNotOnPath);
}

// Every line that can show, at once and in its place: the tmux outside after
// the tmux lines, what makes every hook fail after the configuration's line.
TEST_F(DoctorTest, EveryLineInItsPlace) {
  std::filesystem::create_directories(home_ / ".config/harbor-bell");
  harness::WriteFile(ConfigPath(), "[notify]\nprotocol = 9\n");
  tmux_.Answer(harness::kPassthroughQuery, harness::PassthroughAnswer("off"));
  tmux_.Answer(harness::kClientQuery, harness::ClientAnswer("/dev/pts/7", "tmux-256color"));
  const std::string outer =
      "! another tmux runs outside (client terminal tmux-256color): notifications are wrapped "
      "for it; it needs allow-passthrough on, and its pane in view\n";
  // The lines after the tmux part are the same inside and outside: the path, the configuration's
  // error, then the one about PATH.
  const std::string faults =
      "  config=" + ConfigPath() + "\n✗ config: " + ConfigPath() +
      ": toml: line 2 (last key \"notify.protocol\"): incompatible types: TOML value has type "
      "integer; destination has type string\n" +
      kNotOnPath;
  // The second row has no TMUX, so the passthrough and client lines go, while the line about the
  // outer tmux stays, this time drawn from TERM.
  const struct {
    std::vector<std::string> env;
    std::string out;
  } cases[] = {
      {{kTmux},
       "harbor-bell doctor\n✓ running inside tmux\n✗ allow-passthrough=\"off\" — add to "
       "~/.tmux.conf: set -g allow-passthrough on\n  client_tty=/dev/pts/7\n" +
           outer + faults},
      {{"TERM=tmux-256color"},
       "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n" + outer + faults},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {"HOME=" + home_.path(), "PATH=" + tmux_.bin_dir()});
    ExpectReport(harness::Run({.args = {"doctor"}, .env = env, .binary_on_path = false}), c.out);
  }
}

// PATH names an existing directory without a tmux. That has its own error text, unlike a tmux
// refused for its relative entry, and it too leaves client_tty empty.
TEST_F(DoctorTest, TmuxNotInstalled) {
  RunResult r = harness::Run(
      {.args = {"doctor"}, .env = {kTmux, "HOME=" + home_.path(), "PATH=" + home_.path()}});
  ExpectReport(r, InsideReport("✗ allow-passthrough check failed: exec: \"tmux\": executable file "
                               "not found in $PATH",
                               ""));
}

// For each agent whose directory exists, a line when its file would not run
// harbor-bell's stop hook: "!" when the hook is not registered, "✗" when the
// file cannot be read or is one install refuses. No line when it is
// registered, or when the agent's directory is missing.
enum Kind { kNone, kDir, kFile };
// One state for both agents' files and the lines that follow from it, Claude Code's before
// Cursor's.
struct AgentFiles {
  Kind claude_kind;
  std::string claude_text;
  Kind cursor_kind;
  std::string cursor_text;
  std::string lines;  // kHomeMark stands for the home directory
};

// Stands for the test's home directory in the lines a case expects.
const std::string kHomeMark = "<home>";

// The line that says an agent's file lacks harbor-bell's stop hook.
std::string notRegistered(const std::string& agent, const std::string& file) {
  return "! " + agent + ": harbor-bell is not registered in " + file +
         " (harbor-bell install registers it)\n";
}

std::vector<AgentFiles> agentFiles() {
  // The rows are made before any fixture has a home directory, so the paths carry the mark, which
  // the test replaces.
  const std::string claude = kHomeMark + "/.claude/settings.json";
  const std::string cursor = kHomeMark + "/.cursor/hooks.json";
  const std::string claude_missing = notRegistered("Claude Code", claude);
  const std::string cursor_missing = notRegistered("Cursor", cursor);
  // In this file the commands sit one level deeper, in the "hooks" list of each "Stop" entry, and
  // the entry wanted comes second, so all of a list must be searched.
  const std::string claude_stop =
      R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say"},
        {"type": "command", "command": "harbor-bell hook claude stop"}]}]}})";
  // Cursor's entries hold the command directly, under a lower-case "stop".
  const std::string cursor_stop =
      R"({"hooks": {"stop": [{"command": "say"}, {"command": "harbor-bell hook cursor stop"}]}})";
  // Empty or blank files, a null "hooks" and commands of the wrong shape all count as not
  // registered; only bad JSON, a top-level value or a "hooks" that is no object is an error. In
  // {"hooks": {},} the comma is character 13 and the brace after it 14, hence "column 14".
  return {
      {kNone, "", kNone, "", ""},
      {kDir, "", kNone, "", claude_missing},
      {kNone, "", kDir, "", cursor_missing},
      {kDir, "", kDir, "", claude_missing + cursor_missing},
      {kFile, claude_stop, kFile, cursor_stop, ""},
      {kFile, "", kFile, " \n", claude_missing + cursor_missing},
      {kFile, "{}", kFile, R"({"hooks": null})", claude_missing + cursor_missing},
      // The user's own stop hook, and harbor-bell's other hooks or another
      // agent's command, are no registration of the stop hook.
      {kFile,
       R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say"}]}],
         "Notification": [{"hooks": [{"type": "command", "command": "harbor-bell hook claude idle"}]}],
         "stop": [{"hooks": [{"type": "command", "command": "harbor-bell hook claude stop"}]}]}})",
       kFile,
       R"({"hooks": {"stop": [{"command": "harbor-bell hook claude stop"}, {"command": 1}],
         "afterShellExecution": [{"command": "harbor-bell hook cursor tool"}]}})",
       claude_missing + cursor_missing},
      {kFile, R"({"hooks": {"Stop": [{"command": "harbor-bell hook claude stop"}]}})", kFile,
       R"({"hooks": {"stop": {"command": "harbor-bell hook cursor stop"}}})",
       claude_missing + cursor_missing},
      {kFile, "{\"hooks\": {},}", kFile, "[]",
       "✗ Claude Code: " + claude +
           ": invalid JSON: invalid character '}' looking for beginning of object key string at "
           "line 1, column 14\n✗ Cursor: " +
           cursor + ": top-level value is not an object\n"},
      {kFile, R"({"hooks": "Stop"})", kFile, cursor_stop,
       "✗ Claude Code: " + claude + ": \"hooks\" is not an object\n"},
  };
}

// Makes an agent's directory in home missing, a directory, or one that holds
// the file with the text given.
void place(const harness::TempDir& home, const std::string& dir, const std::string& file, Kind kind,
           const std::string& text) {
  // Clears whatever was there before, also a plain file at the directory's path, so the result
  // depends on kind alone.
  std::filesystem::remove_all(home / dir);
  if (kind != kNone) mkdir((home / dir).c_str(), 0755);
  // The directory made just above has to hold the file; with kDir it stays empty, which is an
  // agent that was never set up.
  if (kind == kFile) harness::WriteFile(home / file, text);
}

class AgentFilesDoctorTest : public DoctorTest, public ::testing::WithParamInterface<AgentFiles> {};

TEST_P(AgentFilesDoctorTest, NamesAnAgentWhoseFileLacksTheStopHook) {
  const AgentFiles& c = GetParam();
  std::string lines = c.lines;
  // Goes on after the inserted path and not after the mark's length, so text just put in is not
  // searched again. Rows that name both agents need more than one turn.
  for (size_t at = lines.find(kHomeMark); at != std::string::npos;
       at = lines.find(kHomeMark, at + home_.path().size())) {
    lines.replace(at, kHomeMark.size(), home_.path());
  }
  const std::string outside =
      "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n  config=" + ConfigPath() + "\n";
  SCOPED_TRACE(c.claude_text + " | " + c.cursor_text);
  place(home_, ".claude", ".claude/settings.json", c.claude_kind, c.claude_text);
  place(home_, ".cursor", ".cursor/hooks.json", c.cursor_kind, c.cursor_text);
  ExpectReport(RunDoctor({}), outside + lines);
}

void PrintTo(const AgentFiles& c, std::ostream* os) {
  // Indexed by the Kind values, so the order must follow the enum: kNone is 0, kDir 1 and kFile 2.
  const char* kinds[] = {"none", "dir", "file"};
  *os << harness::CaseWords(std::string(kinds[c.claude_kind]) + " " + kinds[c.cursor_kind] + " " +
                            c.claude_text.substr(0, 24));
}
INSTANTIATE_TEST_SUITE_P(Files, AgentFilesDoctorTest, ::testing::ValuesIn(agentFiles()),
                         harness::CaseNamer());

TEST_F(DoctorTest, NamesAnAgentWhoseFileLacksTheStopHook) {
  const std::string claude = home_ / ".claude/settings.json";
  const std::string cursor = home_ / ".cursor/hooks.json";
  const std::string claude_missing = notRegistered("Claude Code", claude);
  const std::string cursor_missing = notRegistered("Cursor", cursor);
  const std::string outside =
      "harbor-bell doctor\n  not in tmux (direct Ghostty mode)\n  config=" + ConfigPath() + "\n";

  // What install writes is registered; uninstall takes it out again.
  place(home_, ".claude", "", kNone, "");
  // Cursor has a directory without a file and Claude Code has nothing at all, so install must cope
  // with both starts.
  place(home_, ".cursor", "", kDir, "");
  const std::vector<std::string> env = {"HOME=" + home_.path(), "PATH=/x"};
  // The order matters, as uninstall works on what install wrote. Afterwards a line for Claude Code
  // is expected too: its directory, missing at first, now exists.
  for (std::string command : {"install", "uninstall"}) {
    RunResult r = harness::Run({.args = {command}, .env = env});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectReport(RunDoctor({}),
                 outside + (command == "install" ? "" : claude_missing + cursor_missing));
  }

  // A directory at the file's path, and an agent's directory that is a file.
  std::filesystem::remove(claude);
  // A directory where the settings file belongs is an error and not a missing registration.
  mkdir(claude.c_str(), 0755);
  std::filesystem::remove_all(home_ / ".cursor");
  // With a plain file named .cursor, Cursor counts as not there, so no line about it is expected.
  harness::WriteFile(home_ / ".cursor", "");
  ExpectReport(RunDoctor({}), outside + "✗ Claude Code: " + claude + ": not a regular file\n");

  // A file that cannot be read; the agents' lines follow those about what
  // makes every hook fail, and doctor still succeeds.
  std::filesystem::remove(claude);
  // Mode 0200 allows writing only. Root could read the file all the same, which is why the run
  // below is unprivileged.
  harness::WriteFile(claude, "{}", 0200);
  std::filesystem::create_directories(home_ / ".config/harbor-bell");
  harness::WriteFile(ConfigPath(), "[events\n");
  harness::GiveToUnprivileged(home_.path());
  RunResult r = harness::Run({.args = {"doctor"},
                              .env = {"HOME=" + home_.path(), "PATH=/nonexistent"},
                              .unprivileged = true,
                              .binary_on_path = false});
  // The order is the configuration's error, the PATH line, then the agent's. Cursor has no line,
  // since .cursor is still a plain file.
  ExpectReport(r, outside + "✗ config: " + ConfigPath() +
                      ": toml: line 1: error while parsing table header: expected ']', "
                      "saw '\\n'\n" +
                      kNotOnPath + "✗ Claude Code: " + claude + ": permission denied\n");
}

}  // namespace
