/*
 * Runs hook::RunClaude against string input and output, a fake tmux and pseudo-terminals, and
 * checks where the notification sequence ends up: in the JSON reply, on the client terminal, or
 * nowhere. A title of "Claude — work" takes its context from the working directory, and "Claude —
 * api" from the tmux window name. The table tests share one fixture across their cases, so each
 * pass has to set the environment and settings that its table varies before it calls the hook.
 */
#include "hook/claude.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "fake_runner.h"
#include "test_support.h"
#include "tmux/tmux.h"

namespace {

// Fails each command and counts it. With TMUX unset the hook must reply without running tmux, so
// RepliesInOneWrite expects calls to stay 0.
class NoRunner : public proc::Runner {
 public:
  error::Result<std::string> Output(const std::vector<std::string>&) override {
    ++calls;
    return error::Error("exit status 1");
  }
  int calls = 0;
};

using harness::FailingWriter;
using harness::TmuxAnswers;

// GoogleTest builds a new fixture for each test, so changes to cfg_ end with the test, but they do
// carry over between the cases of one loop.
class ClaudeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A TMUX inherited from running the tests inside tmux would send the hook down its tmux path.
    for (const char* name : {"TMUX", "HARBOR_BELL_AGENT", "HARBOR_BELL_EVENT"}) {
      env_.Set(name, nullptr);
    }
    // Without a window name from tmux, the title's context is the last part of this path.
    env_.Set("HARBOR_BELL_CWD", "/home/u/work");
  }
  harness::ScopedEnv env_;
  config::Config cfg_ = config::Default();
  NoRunner runner_;
};

TEST_F(ClaudeTest, RepliesInOneWrite) {
  io::StringReader in(R"({"stop_hook_active":false})");
  io::StringWriter out;
  ASSERT_FALSE(hook::RunClaude(in, cfg_, "stop", out, runner_));
  EXPECT_EQ(out.text(),
            "{\"terminalSequence\":\"\\u001b]777;notify;Claude — work;等待输入\\u0007\"}\n");
  EXPECT_EQ(out.writes(), 1);
  EXPECT_EQ(runner_.calls, 0);
}

// Covers both ways to an early empty reply. "stop" is enabled, so its payload is read up to the
// closing brace: {"stop_hook_active":true} is 25 bytes. "idle" and "" are not enabled in the
// default configuration, so the input stays untouched at 0 bytes.
TEST_F(ClaudeTest, EmptyRepliesInOneWrite) {
  const struct {
    std::string payload, event;
    size_t consumed;
  } cases[] = {
      {R"({"stop_hook_active":true})", "stop", 25},
      {R"({"stop_hook_active":false})", "idle", 0},
      {R"({"stop_hook_active":false})", "", 0},
  };
  for (const auto& c : cases) {
    io::StringReader in(c.payload);
    io::StringWriter out;
    ASSERT_FALSE(hook::RunClaude(in, cfg_, c.event, out, runner_));
    EXPECT_EQ(out.text(), "{}\n");
    EXPECT_EQ(out.writes(), 1);
    EXPECT_EQ(in.consumed(), c.consumed) << c.event;
  }
}

TEST_F(ClaudeTest, DirectWritesTheClientTerminalInsideTmux) {
  harness::TempDir dir;
  harness::Pty terminal;
  const std::string file = dir / "tty";
  const std::string seq = "\x1b]777;notify;Claude — api;等待输入\a";
  auto replyFor = [](const std::string& context) {
    return "{\"terminalSequence\":\"\\u001b]777;notify;Claude — " + context +
           ";等待输入\\u0007\"}\n";
  };
  const std::string reply = replyFor("api");
  const std::string kWindow = "#{window_name}", kClient = "#{client_tty}",
                    kTermname = "#{client_termname}";
  const TmuxAnswers::Answer kDevice{terminal.path() + "\n", ""};
  // What the one run asks for: the window name, and for a direct write the
  // client terminal, and its name when the setting leaves it to the name.
  const std::string kAskWindow = "#{q:window_name}", kAskTwo = kAskWindow + "|#{q:client_tty}",
                    kAskAll = kAskTwo + "|#{q:client_termname}";
  // Zero cannot mark an unfilled terminal, since a room of 0 is the case where the terminal takes
  // nothing.
  constexpr long kNotFilled = -1;
  // With "auto" the client's terminal name decides on wrapping: "xterm-256color" gets seq as it
  // is, "tmux-256color" gets it wrapped for passthrough. "never" and "always" settle this without
  // the name, so their query leaves client_termname out. Only the exact mode "direct" writes to
  // the device; "Direct" and "direct " take the reply path and ask for the window name alone.
  const struct {
    std::string name, mode;
    bool in_tmux;
    TmuxAnswers::Answer client;
    std::string outer_tmux, termname;
    std::string reply, device;
    std::vector<std::string> asked;
    long room = kNotFilled;  // how much the terminal takes, when it is filled
  } cases[] = {
      {"direct", "direct", true, kDevice, "auto", "xterm-256color\n", "{}\n", seq, {kAskAll}},
      {"outer tmux",
       "direct",
       true,
       kDevice,
       "auto",
       "tmux-256color\n",
       "{}\n",
       tmux::WrapPassthrough(seq),
       {kAskAll}},
      {"outer tmux never",
       "direct",
       true,
       kDevice,
       "never",
       "tmux-256color\n",
       "{}\n",
       seq,
       {kAskTwo}},
      {"outer tmux always",
       "direct",
       true,
       kDevice,
       "always",
       "",
       "{}\n",
       tmux::WrapPassthrough(seq),
       {kAskTwo}},
      {"outside tmux", "direct", false, kDevice, "auto", "", replyFor("work"), "", {}},
      {"no client", "direct", true, {"\n", ""}, "auto", "", reply, "", {kAskAll}},
      // One run answers everything or nothing: the window name is lost too.
      {"query fails",
       "direct",
       true,
       {"", "exit status 1"},
       "auto",
       "",
       replyFor("work"),
       "",
       {kAskAll}},
      {"device missing", "direct", true, {dir / "missing", ""}, "auto", "", reply, "", {kAskAll}},
      {"path holding NUL",
       "direct",
       true,
       {terminal.path() + std::string("\0", 1), ""},
       "auto",
       "",
       reply,
       "",
       {kAskAll}},
      {"regular file", "direct", true, {file, ""}, "auto", "", reply, "", {kAskAll}},
      {"no terminal", "direct", true, {"/dev/full", ""}, "auto", "", reply, "", {kAskAll}},
      // A terminal that takes nothing is given up on and the reply carries
      // the sequence; one that took part of it has begun the sequence, and
      // the reply's copy would land inside it.
      {"full terminal", "direct", true, kDevice, "auto", "", reply, "", {kAskAll}, 0},
      {"part taken", "direct", true, kDevice, "auto", "", "{}\n", seq.substr(0, 10), {kAskAll}, 10},
      {"reply", "reply", true, kDevice, "auto", "", reply, "", {kAskWindow}},
      {"other letter case", "Direct", true, kDevice, "auto", "", reply, "", {kAskWindow}},
      {"blank after", "direct ", true, kDevice, "auto", "", reply, "", {kAskWindow}},
      {"empty", "", true, kDevice, "auto", "", reply, "", {kAskWindow}},
  };
  for (const auto& c : cases) {
    // Emptied on each pass, so the check after the run shows that the "regular file" case wrote
    // nothing to a path that is no terminal.
    harness::WriteFile(file, "");
    // With a room of 10 the device takes ESC and "]777;noti", the first 10 bytes of seq, which is
    // what that case expects to receive.
    if (c.room != kNotFilled) terminal.Fill(size_t(c.room));
    env_.Set("TMUX", c.in_tmux ? "/tmp/tmux-0/default,1,0" : nullptr);
    env_.Set("STY", nullptr);
    cfg_.Notify.ClaudeInTmux = c.mode;
    cfg_.Notify.OuterTmux = c.outer_tmux;
    // The fake answers by format variable and records each run's whole format string in asked, so
    // comparing that list also checks the number of runs: one inside tmux, none outside.
    TmuxAnswers runner(
        {{kWindow, {"api\n", ""}}, {kClient, c.client}, {kTermname, {c.termname, ""}}});
    io::StringReader in("{}");
    io::StringWriter out;
    error::Error err = hook::RunClaude(in, cfg_, "stop", out, runner);
    EXPECT_EQ(err.message(), "") << c.name;
    EXPECT_EQ(out.text(), c.reply) << c.name;
    EXPECT_EQ(out.writes(), 1) << c.name;
    EXPECT_EQ(terminal.Received(), c.device) << c.name;
    EXPECT_EQ(harness::ReadFile(file), "") << c.name;
    EXPECT_EQ(runner.asked, c.asked) << c.name;
  }
}

// With the bell on, outside tmux the reply's sequence is followed by one
// BEL; inside tmux, where Claude Code would wrap that BEL for passthrough,
// the reply stays as it is and the BEL goes to the agent's own pane
// terminal, asked for in the hook's one tmux run.
TEST_F(ClaudeTest, BellFollowsTheNotification) {
  harness::Pty terminal, pane;
  auto replyFor = [](const std::string& context, const std::string& after) {
    return "{\"terminalSequence\":\"\\u001b]777;notify;Claude — " + context + ";等待输入\\u0007" +
           after + "\"}\n";
  };
  const std::string seq = "\x1b]777;notify;Claude — api;等待输入\a";
  const std::string kWindowPane = "#{q:window_name}|#{q:pane_tty}";
  const std::string kAll = "#{q:window_name}|#{q:client_tty}|#{q:client_termname}|#{q:pane_tty}";
  // device is what the client terminal receives, rung what the pane receives. The cases outside
  // tmux still name a pane terminal, so a stray BEL would be seen there. "pane no terminal"
  // expects neither a BEL nor an error, and "stop hook active" returns before tmux is asked.
  const struct {
    std::string name, mode;
    bool in_tmux, bell;
    std::string payload, pane_tty, client_tty;
    std::string reply, device, rung;
    std::vector<std::string> asked;
  } cases[] = {
      {"outside",
       "reply",
       false,
       true,
       "{}",
       pane.path(),
       "",
       replyFor("work", "\\u0007"),
       "",
       "",
       {}},
      {"outside, direct",
       "direct",
       false,
       true,
       "{}",
       pane.path(),
       terminal.path(),
       replyFor("work", "\\u0007"),
       "",
       "",
       {}},
      {"outside, off",
       "reply",
       false,
       false,
       "{}",
       pane.path(),
       "",
       replyFor("work", ""),
       "",
       "",
       {}},
      {"reply",
       "reply",
       true,
       true,
       "{}",
       pane.path(),
       "",
       replyFor("api", ""),
       "",
       "\a",
       {kWindowPane}},
      {"reply, off",
       "reply",
       true,
       false,
       "{}",
       pane.path(),
       "",
       replyFor("api", ""),
       "",
       "",
       {"#{q:window_name}"}},
      {"direct",
       "direct",
       true,
       true,
       "{}",
       pane.path(),
       terminal.path(),
       "{}\n",
       seq,
       "\a",
       {kAll}},
      {"direct without client",
       "direct",
       true,
       true,
       "{}",
       pane.path(),
       "",
       replyFor("api", ""),
       "",
       "\a",
       {kAll}},
      {"pane no terminal",
       "reply",
       true,
       true,
       "{}",
       "/dev/null",
       "",
       replyFor("api", ""),
       "",
       "",
       {kWindowPane}},
      {"stop hook active",
       "reply",
       true,
       true,
       R"({"stop_hook_active":true})",
       pane.path(),
       "",
       "{}\n",
       "",
       "",
       {}},
  };
  for (const auto& c : cases) {
    env_.Set("TMUX", c.in_tmux ? "/tmp/tmux-0/default,1,0" : nullptr);
    env_.Set("STY", nullptr);
    cfg_.Notify.ClaudeInTmux = c.mode;
    cfg_.Notify.Bell = c.bell;
    // OuterTmux keeps its default, under which a direct write also asks for the terminal name, as
    // kAll shows; "xterm-256color" then gets the sequence unwrapped.
    TmuxAnswers runner({{"#{window_name}", {"api\n", ""}},
                        {"#{client_tty}", {c.client_tty + "\n", ""}},
                        {"#{client_termname}", {"xterm-256color\n", ""}},
                        {"#{pane_tty}", {c.pane_tty + "\n", ""}}});
    io::StringReader in(c.payload);
    io::StringWriter out;
    error::Error err = hook::RunClaude(in, cfg_, "stop", out, runner);
    EXPECT_EQ(err.message(), "") << c.name;
    EXPECT_EQ(out.text(), c.reply) << c.name;
    EXPECT_EQ(out.writes(), 1) << c.name;
    EXPECT_EQ(terminal.Received(), c.device) << c.name;
    EXPECT_EQ(pane.Received(), c.rung) << c.name;
    EXPECT_EQ(runner.asked, c.asked) << c.name;
  }
}

// The two events fail at different writes: "stop" at the full notification reply, "idle", which is
// off by default, at the early empty one.
TEST_F(ClaudeTest, WriteErrorsComeBackUnchanged) {
  for (std::string event : {"stop", "idle"}) {
    io::StringReader in("{}");
    FailingWriter out;
    error::Error err = hook::RunClaude(in, cfg_, event, out, runner_);
    EXPECT_EQ(err.message(), "write /dev/stdout: broken pipe");
  }
}

}  // namespace
