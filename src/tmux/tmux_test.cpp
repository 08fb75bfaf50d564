/*
 * Checks the tmux envelopes byte by byte and runs the tmux queries through fake runners, which
 * hand back prepared output and record what they were asked. The plain tests need no environment;
 * the TmuxEnvTest ones set TMUX first, because without it the queries answer at once and run
 * nothing. Most query tests then compare two things: the value made from the prepared output, and
 * the recorded calls, so a right answer from a wrong or needless tmux run still fails. TMUX_PANE,
 * TERM and STY also steer the results, so tests that depend on them set or unset them before
 * calling.
 */
#include "tmux/tmux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "fake_runner.h"
#include "test_support.h"

namespace tmux {
namespace {

// Compares whole strings, so a missing, extra or misplaced ESC shows up.
TEST(WrapPassthroughTest, Envelopes) {
  // The sequence holds a single ESC and ends in BEL, which makes the doubling in the layered forms
  // easy to count.
  const std::string seq = "\x1b]9;hi\a";
  // Empty content still gets a whole envelope: the ESC that ends the opening then stands right
  // before the ESC of the closing ESC "\".
  EXPECT_EQ(WrapPassthrough(""), "\x1bPtmux;\x1b\x1b\\");
  // Of the two ESC after "Ptmux;" the first belongs to the envelope and the second is seq's own,
  // which is copied unchanged.
  EXPECT_EQ(WrapPassthrough(seq), "\x1bPtmux;\x1b\x1b]9;hi\a\x1b\\");
  EXPECT_EQ(WrapPassthroughLayers(seq, 0), seq);
  EXPECT_EQ(WrapPassthroughLayers(seq, -3), seq);
  // One layer must equal WrapPassthrough's result, as the innermost envelope is the one made by
  // that function.
  EXPECT_EQ(WrapPassthroughLayers(seq, 1), "\x1bPtmux;\x1b\x1b]9;hi\a\x1b\\");
  // Each outer layer doubles every ESC of what it encloses: the inner tmux
  // gets back the one-layer form once the outer one has forwarded it.
  EXPECT_EQ(WrapPassthroughLayers(seq, 2),
            "\x1bPtmux;\x1b\x1bPtmux;\x1b\x1b\x1b\x1b]9;hi\a\x1b\x1b\\\x1b\\");
  // Only the innermost envelope adds an ESC of its own after "Ptmux;"; the outer ones get theirs
  // from the doubling. The run before "]9" thus grows from 2 to 4 to 8, and the innermost closing
  // ESC from 1 to 2 to 4, while the outermost envelope keeps its single ones.
  EXPECT_EQ(WrapPassthroughLayers(seq, 3),
            "\x1bPtmux;\x1b\x1bPtmux;\x1b\x1b\x1b\x1bPtmux;"
            "\x1b\x1b\x1b\x1b\x1b\x1b\x1b\x1b]9;hi\a"
            "\x1b\x1b\x1b\x1b\\\x1b\x1b\\\x1b\\");
}

// After "tmux" or "screen" the name must end or go on with "-", so "tmux256color" and "screens"
// are refused. Case and a leading space count too, and the word must open the name, which rules
// out "xterm-screen".
TEST(NamesTmuxTest, TheNamesTmuxGivesItsPanes) {
  const struct {
    const char* term;
    bool tmux;
  } cases[] = {
      {"tmux", true},
      {"tmux-256color", true},
      {"tmux-direct", true},
      {"screen", true},
      {"screen-256color", true},
      {"screen-256color-bce", true},
      // GNU screen's own names.
      {"screen.xterm-256color", false},
      {"screen.linux", false},
      {"xterm-256color", false},
      {"", false},
      {"tmux256color", false},
      {"screens", false},
      {"TMUX", false},
      {"Screen-256color", false},
      {" tmux", false},
      {"xterm-screen", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NamesTmux(c.term), c.tmux) << c.term;
}

using harness::FakeRunner;
using harness::TmuxAnswers;

using Calls = std::vector<std::vector<std::string>>;
// ClientTTY asks with the plain format, without the q: escaping that Ask needs to tell its
// separator from the values.
const Calls kClientTTYCall = {{"tmux", "display-message", "-p", "#{client_tty}"}};
// allow-passthrough set on the pane, on the window and globally: tmux prints
// a line for each scope that sets it, and the scope's name between them.
const Calls kPassthroughCall = {
    {"tmux", "show-options", "-p",  "allow-passthrough", ";", "display-message", "-p", "window",
     ";",    "show-options", "-w",  "allow-passthrough", ";", "display-message", "-p", "global",
     ";",    "show-options", "-gw", "allow-passthrough"}};
// With TMUX_PANE set, "-t %12" goes to the pane and window lookups only. The global lookup has no
// target, and the two display-message commands just print the words that divide the answer.
const Calls kPanePassthroughCall = {{"tmux", "show-options",
                                     "-p",   "-t",
                                     "%12",  "allow-passthrough",
                                     ";",    "display-message",
                                     "-p",   "window",
                                     ";",    "show-options",
                                     "-w",   "-t",
                                     "%12",  "allow-passthrough",
                                     ";",    "display-message",
                                     "-p",   "global",
                                     ";",    "show-options",
                                     "-gw",  "allow-passthrough"}};

// Sets TMUX for the test and restores it afterwards.
class TmuxEnvTest : public ::testing::Test {
 protected:
  // A null value stands for TMUX being unset, which the tests keep apart from an empty one.
  void SetTmux(const char* value) { env_.Set("TMUX", value); }

 private:
  // A member and not a local of SetTmux, so that the value lasts for the whole test body and goes
  // when gtest destroys the fixture.
  harness::ScopedEnv env_;
};

// The runner has a plausible terminal ready, so an empty answer can only mean that its output was
// not used.
TEST_F(TmuxEnvTest, OutsideTmuxNothingRuns) {
  // The cast gives both elements one type; a bare nullptr beside "" would leave the list's element
  // type undeducible.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SetTmux(value);
    EXPECT_FALSE(InTmux());
    FakeRunner runner("/dev/pts/9\n");
    error::Result<std::string> tty = ClientTTY(runner);
    EXPECT_EQ(tty.value(), "");
    EXPECT_TRUE(tty.ok());
    error::Result<std::string> answer = Query({"display-message", "-p", "#{pane_id}"}, runner);
    EXPECT_EQ(answer.value(), "");
    EXPECT_TRUE(answer.ok());
    PassthroughStatus status = AllowPassthroughEnabled(runner);
    // The status struct starts with enabled false, so the answer outside tmux has to set it to
    // true on purpose.
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.value, "");
    EXPECT_TRUE(status.err.ok());
    EXPECT_EQ(runner.calls, Calls{});
  }
}

TEST_F(TmuxEnvTest, ClientTTY) {
  SetTmux("/tmp/tmux-0/default,1234,0");
  EXPECT_TRUE(InTmux());
  const struct {
    std::string out, err, want_value, want_err;
  } cases[] = {
      {"/dev/pts/3\n", "", "/dev/pts/3", ""},
      {" \t/dev/pts/3\r\n\v\f", "", "/dev/pts/3", ""},
      {"\u00a0/dev/pts/3\u2003", "", "/dev/pts/3", ""},
      {"", "", "", ""},
      {"/dev/pts/3\n", "exit status 1", "", "exit status 1"},
  };
  // Trimming takes off Unicode spaces such as U+00A0 and U+2003 as well as the ASCII ones. In the
  // last row the run prints a device and fails, and the device must not come through.
  for (const auto& c : cases) {
    FakeRunner runner(c.out, c.err);
    error::Result<std::string> tty = ClientTTY(runner);
    EXPECT_EQ(tty.value_or(""), c.want_value) << c.out;
    EXPECT_EQ(tty.error() ? tty.error().message() : "", c.want_err) << c.out;
    EXPECT_EQ(runner.calls, kClientTTYCall);
  }
}

// The asked column tells apart the rows whose answer is empty: a plain terminal outside is found
// by one query, while a missing client terminal or a set STY must end the matter before any query.
TEST_F(TmuxEnvTest, OuterTmuxName) {
  const std::string kClient = "#{client_tty}", kTermname = "#{client_termname}";
  const struct {
    std::string name;
    const char *tmux, *term, *sty;
    std::string client_tty;
    TmuxAnswers::Answer termname;
    std::string want;
    std::vector<std::string> asked;
  } cases[] = {
      {"inside, tmux outside",
       "/tmp/t,1,0",
       "screen",
       nullptr,
       "/dev/pts/3",
       {" tmux-256color\n", ""},
       "tmux-256color",
       {kTermname}},
      {"inside, tmux 3.3 outside",
       "/tmp/t,1,0",
       nullptr,
       nullptr,
       "/dev/pts/3",
       {"screen\n", ""},
       "screen",
       {kTermname}},
      {"inside, a terminal outside",
       "/tmp/t,1,0",
       "tmux-256color",
       nullptr,
       "/dev/pts/3",
       {"xterm-256color\n", ""},
       "",
       {kTermname}},
      {"inside, GNU screen's name",
       "/tmp/t,1,0",
       nullptr,
       nullptr,
       "/dev/pts/3",
       {"screen.xterm-256color\n", ""},
       "",
       {kTermname}},
      {"inside, query fails",
       "/tmp/t,1,0",
       nullptr,
       nullptr,
       "/dev/pts/3",
       {"tmux\n", "exit status 1"},
       "",
       {kTermname}},
      {"inside, no client terminal", "/tmp/t,1,0", "tmux", nullptr, "", {"tmux\n", ""}, "", {}},
      {"inside GNU screen",
       "/tmp/t,1,0",
       nullptr,
       "42.pts-1.host",
       "/dev/pts/3",
       {"tmux\n", ""},
       "",
       {}},
      {"outside, TERM",
       nullptr,
       "tmux-256color",
       nullptr,
       "",
       {"", "exit status 1"},
       "tmux-256color",
       {}},
      {"outside, TERM empty TMUX",
       "",
       "screen-256color",
       nullptr,
       "/dev/pts/3",
       {"", ""},
       "screen-256color",
       {}},
      {"outside, a terminal", nullptr, "xterm-256color", nullptr, "", {}, "", {}},
      {"outside, no TERM", nullptr, nullptr, nullptr, "", {}, "", {}},
      {"outside, GNU screen", nullptr, "screen", "42.pts-1.host", "", {}, "", {}},
      {"outside, STY empty", nullptr, "screen", "", "", {}, "screen", {}},
  };
  for (const auto& c : cases) {
    SetTmux(c.tmux);
    // Both variables are set or unset for each row, so the terminal the tests run in has no say;
    // the scope ends with the row.
    harness::ScopedEnv env("TERM", c.term);
    env.Set("STY", c.sty);
    // client_tty has an answer ready although OuterTmuxName is given that value as an argument:
    // asking for it again would show up in runner.asked.
    TmuxAnswers runner({{kClient, {"/dev/pts/9\n", ""}}, {kTermname, c.termname}});
    EXPECT_EQ(OuterTmuxName(c.client_tty, runner), c.want) << c.name;
    EXPECT_EQ(runner.asked, c.asked) << c.name;
  }
  // The table checks only which formats were asked for; this run checks the whole command line.
  FakeRunner runner("tmux-256color\n");
  SetTmux("/tmp/t,1,0");
  // Under GNU screen an inherited STY would make the answer empty.
  harness::ScopedEnv env("STY", nullptr);
  EXPECT_EQ(OuterTmuxName("/dev/pts/3", runner), "tmux-256color");
  EXPECT_EQ(runner.calls, (Calls{{"tmux", "display-message", "-p", "#{client_termname}"}}));
}

// One run asks for everything: the format holds each value through q:,
// joined by "|", aimed at TMUX_PANE when it is set; the answer is split at
// the bare "|", the escapes taken off and each value trimmed. A failed run,
// or an answer that does not hold one value for each asked, leaves every
// value empty.
TEST_F(TmuxEnvTest, AskRunsOnceForEveryValue) {
  SetTmux("/tmp/tmux-0/default,1234,0");
  const Questions kAll{
      .WindowName = true, .ClientTTY = true, .ClientTermname = true, .PaneTTY = true};
  // The values stand in the order of the fields in Questions, and the answer is matched to them by
  // position.
  const std::string kAllFormat =
      "#{q:window_name}|#{q:client_tty}|#{q:client_termname}|#{q:pane_tty}";
  // In "escapes taken off" only the "|" without a backslash before it divides the output, which
  // gives two values; "\|" becomes "|" and a doubled backslash becomes one. A wrong number of
  // values empties them all, even those that did arrive, since it is unclear which is which.
  const struct {
    std::string name;
    Questions questions;
    const char* pane;
    std::string out, err;
    Calls calls;
    Answers want;
  } cases[] = {
      {"all four",
       kAll,
       nullptr,
       "api|/dev/pts/3|tmux-256color|/dev/pts/9\n",
       "",
       {{"tmux", "display-message", "-p", kAllFormat}},
       {"api", "/dev/pts/3", "tmux-256color", "/dev/pts/9"}},
      {"aimed at the pane",
       {.WindowName = true, .PaneTTY = true},
       "%7",
       " my  win \t|/dev/pts/9 \n",
       "",
       {{"tmux", "display-message", "-t", "%7", "-p", "#{q:window_name}|#{q:pane_tty}"}},
       {.WindowName = "my  win", .PaneTTY = "/dev/pts/9"}},
      {"escapes taken off",
       {.WindowName = true, .ClientTermname = true},
       "",
       "a\\|b\\\\c\\ d\\#\\$|x\\|y\\\\\n",
       "",
       {{"tmux", "display-message", "-p", "#{q:window_name}|#{q:client_termname}"}},
       {.WindowName = "a|b\\c d#$", .ClientTermname = "x|y\\"}},
      {"empty values",
       {.ClientTTY = true, .ClientTermname = true},
       nullptr,
       "|\n",
       "",
       {{"tmux", "display-message", "-p", "#{q:client_tty}|#{q:client_termname}"}},
       {}},
      {"run fails",
       kAll,
       nullptr,
       "api|/dev/pts/3|tmux|/dev/pts/9\n",
       "timed out after 1s",
       {{"tmux", "display-message", "-p", kAllFormat}},
       {}},
      {"too few values",
       kAll,
       nullptr,
       "api|/dev/pts/3\n",
       "",
       {{"tmux", "display-message", "-p", kAllFormat}},
       {}},
      {"too many values",
       {.ClientTTY = true},
       nullptr,
       "/dev/pts/3|x\n",
       "",
       {{"tmux", "display-message", "-p", "#{q:client_tty}"}},
       {}},
      {"nothing asked", {}, nullptr, "x", "", {}, {}},
  };
  for (const auto& c : cases) {
    // An empty TMUX_PANE counts like an unset one: the row that sets it to "" expects a call
    // without -t.
    harness::ScopedEnv env("TMUX_PANE", c.pane);
    FakeRunner runner(c.out, c.err);
    EXPECT_EQ(Ask(c.questions, runner), c.want) << c.name;
    EXPECT_EQ(runner.calls, c.calls) << c.name;
  }
  SetTmux(nullptr);
  // The output would be a full answer to kAll, so empty values show that it was never asked for.
  FakeRunner runner("api|/dev/pts/3|tmux|/dev/pts/9\n");
  EXPECT_EQ(Ask(kAll, runner), Answers{});
  EXPECT_EQ(runner.calls, Calls{});
}

TEST_F(TmuxEnvTest, AllowPassthroughEnabled) {
  SetTmux("/tmp/tmux-0/default,1234,0");
  // Unset at first, so that running the tests inside a tmux pane adds no -t to the expected call.
  harness::ScopedEnv pane("TMUX_PANE", nullptr);
  // The place of a value tells its scope: before "window" it is the pane's, between "window" and
  // "global" the window's, after "global" the global one. So "window, off, global, on" gives "off"
  // from the window. With no value anywhere the source stays "global".
  const struct {
    std::string out, err;
    bool want_enabled;
    std::string want_value, want_source;
  } cases[] = {
      {"window\nglobal\nallow-passthrough on\n", "", true, "on", "global"},
      {"window\nglobal\nallow-passthrough all", "", true, "all", "global"},
      {"window\nglobal\nallow-passthrough off\n", "", false, "off", "global"},
      {"window\nglobal\nallow-passthrough On\n", "", false, "On", "global"},
      {"window\nglobal\nallow-passthrough ALL", "", false, "ALL", "global"},
      {"window\nglobal\n", "", false, "", "global"},
      {"", "", false, "", "global"},
      // The pane's own value, else the window's, decides.
      {"allow-passthrough off\nwindow\nglobal\nallow-passthrough on\n", "", false, "off", "pane"},
      {"window\nallow-passthrough off\nglobal\nallow-passthrough on\n", "", false, "off", "window"},
      {"allow-passthrough all\nwindow\nallow-passthrough off\nglobal\nallow-passthrough off\n", "",
       true, "all", "pane"},
      {"window\nallow-passthrough on\r\nglobal\nallow-passthrough off\n", "", true, "on", "window"},
      {"window\nglobal\nallow-passthrough on", "signal: killed", false, "", "global"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    FakeRunner runner(c.out, c.err);
    PassthroughStatus status = AllowPassthroughEnabled(runner);
    EXPECT_EQ(status.enabled, c.want_enabled);
    EXPECT_EQ(status.value, c.want_value);
    EXPECT_EQ(status.source, c.want_source);
    EXPECT_EQ(status.err ? status.err.message() : "", c.err);
    // One call for each row, also when the pane's value alone would have decided.
    EXPECT_EQ(runner.calls, kPassthroughCall);
  }

  // The pane that TMUX_PANE names is the one asked about.
  pane.Set("TMUX_PANE", "%12");
  FakeRunner runner("allow-passthrough off\nwindow\nglobal\nallow-passthrough on\n");
  EXPECT_EQ(AllowPassthroughEnabled(runner).source, "pane");
  EXPECT_EQ(runner.calls, kPanePassthroughCall);
}

}  // namespace
}  // namespace tmux
