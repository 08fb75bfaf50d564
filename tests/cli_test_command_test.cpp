#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "program_texts.h"
#include "run_binary.h"

namespace {

using harness::RunResult;

const std::string kEnvelope = harness::Passthrough(harness::kTestSequence);
const std::string kTmux = "TMUX=/tmp/tmux-1000/default,4242,0";

using Calls = std::vector<std::string>;
// The one run of test inside tmux: the client terminal and its name, or the
// terminal alone when the setting or GNU screen leaves the name out.
const std::string kAsk = harness::AskQuery({"client_tty", "client_termname"});
const std::string kAskDevice = harness::AskQuery({"client_tty"});

class TestCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration asks for OSC 9; the test notification ignores it.
    std::string dir = home_ / ".config/harbor-bell";
    std::filesystem::create_directories(dir);
    harness::WriteFile(dir + "/config.toml", "[notify]\n  protocol = \"osc9\"\n");
  }
  RunResult RunTest(std::vector<std::string> env, std::vector<std::string> args = {"test"},
                    int stdout_fd = -1) {
    env.push_back("HOME=" + home_.path());
    env.push_back("PATH=" + tmux_.bin_dir());
    return harness::Run({.args = std::move(args), .env = std::move(env), .stdout_fd = stdout_fd});
  }
  void ExpectRun(const RunResult& r, const std::string& out, const std::string& err, int status) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
  }
  harness::TempDir home_;
  harness::TempDir tmux_dir_;
  harness::FakeTmux tmux_{tmux_dir_.path()};
};

TEST_F(TestCommandTest, OutsideTmuxWritesTheSequenceToStdout) {
  for (std::vector<std::string> args : {Calls{"test"}, Calls{"test", "extra", "--words"}}) {
    ExpectRun(RunTest({}, args), harness::kTestSequence, "", 0);
    ExpectRun(RunTest({"TMUX="}, args), harness::kTestSequence, "", 0);
  }
  EXPECT_EQ(tmux_.Calls(), Calls{});
}

TEST_F(TestCommandTest, InsideTmuxWritesToTheClientTerminal) {
  harness::Pty terminal;
  tmux_.Answer(harness::kClientTTYQuery, terminal.path() + "\n");
  ExpectRun(RunTest({kTmux}), "", "", 0);
  EXPECT_EQ(terminal.Received(), harness::kTestSequence);
  EXPECT_EQ(tmux_.Calls(), Calls{kAsk});
}

// outer_tmux decides as it does for send: "never" and "always" whatever the
// terminal's name, any other word by the name (TERM outside tmux, the
// client's terminal name inside, asked for in the same run). The protocol
// setting stays ignored.
TEST_F(TestCommandTest, AnotherTmuxOutsideFollowsTheSetting) {
  harness::Pty terminal;
  tmux_.Answer(harness::kClientTTYQuery, terminal.path() + "\n");
  tmux_.Answer(harness::kClientTermnameQuery, "screen\n");
  const struct {
    std::string setting;
    std::vector<std::string> env;
    std::string out, device;
    Calls calls;
  } cases[] = {
      {"", {"TERM=tmux-256color"}, kEnvelope, "", {}},
      {"", {"TERM=screen.xterm-256color"}, harness::kTestSequence, "", {}},
      {"never", {"TERM=tmux-256color"}, harness::kTestSequence, "", {}},
      {"always", {"TERM=xterm-256color"}, kEnvelope, "", {}},
      {"auto", {kTmux}, "", kEnvelope, {kAsk}},
      {"never", {kTmux}, "", harness::kTestSequence, {kAskDevice}},
      {"always", {kTmux, "STY=7.pts-1.h"}, "", kEnvelope, {kAskDevice}},
      {"auto", {kTmux, "STY=7.pts-1.h"}, "", harness::kTestSequence, {kAskDevice}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting + " " + c.env[0]);
    std::string config = "[notify]\n  protocol = \"osc9\"\n";
    if (!c.setting.empty()) config += "  outer_tmux = \"" + c.setting + "\"\n";
    harness::WriteFile(home_ / ".config/harbor-bell/config.toml", config);
    ExpectRun(RunTest(c.env), c.out, "", 0);
    EXPECT_EQ(terminal.Received(), c.device);
    EXPECT_EQ(tmux_.Calls(), c.calls);
    unlink((tmux_dir_ / "tmux.log").c_str());
  }
}

// A configuration that does not load leaves the terminal's name to decide:
// the test notification still goes out, and nothing is reported.
TEST_F(TestCommandTest, ConfigurationThatDoesNotLoadLeavesItToTheTerminalName) {
  harness::WriteFile(home_ / ".config/harbor-bell/config.toml", "[notify\n");
  ExpectRun(RunTest({"TERM=tmux-256color"}), kEnvelope, "", 0);
  ExpectRun(RunTest({"TERM=xterm-256color"}), harness::kTestSequence, "", 0);
}

TEST_F(TestCommandTest, InsideTmuxWithoutUsableTerminalUsesOneEnvelope) {
  const struct {
    std::string answer;
    int status;
  } cases[] = {
      {tmux_dir_ / "missing-tty\n", 0},
      {"\n", 0},
      {"/dev/pts/1\n", 1},
  };
  for (const auto& c : cases) {
    tmux_.Answer(harness::kClientTTYQuery, c.answer, c.status);
    ExpectRun(RunTest({kTmux}), kEnvelope, "", 0);
  }
  EXPECT_EQ(tmux_.Calls(), (Calls{kAsk, kAsk, kAsk}));
}

TEST_F(TestCommandTest, ClientTerminalAnswerHoldingNulIsNoPath) {
  // The part before the NUL names a file that would open; it is left alone.
  std::string tty = tmux_dir_ / "tty";
  harness::WriteFile(tty, "");
  for (const std::string& answer :
       {tty + std::string("\0", 1) + "x\n", tty + std::string("\0", 1)}) {
    tmux_.Answer(harness::kClientTTYQuery, answer);
    ExpectRun(RunTest({kTmux}), kEnvelope, "", 0);
  }
  EXPECT_EQ(harness::ReadFile(tty), "");
  EXPECT_EQ(tmux_.Calls(), (Calls{kAsk, kAsk}));
}

TEST_F(TestCommandTest, InsideTmuxWithTmuxKilledOrAbsentUsesOneEnvelope) {
  tmux_.KillWith(harness::kClientTTYQuery, 9);
  ExpectRun(RunTest({kTmux}), kEnvelope, "", 0);
  EXPECT_EQ(tmux_.Calls(), Calls{kAsk});

  RunResult r = harness::Run(
      {.args = {"test"}, .env = {kTmux, "HOME=" + home_.path(), "PATH=" + home_.path()}});
  ExpectRun(r, kEnvelope, "", 0);
}

TEST_F(TestCommandTest, WriteFailuresAreReported) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ExpectRun(RunTest({}, {"test"}, full), "",
            "harbor-bell: send test notification: write /dev/stdout: no space left on device\n", 1);

  close(full);

  harness::Pty terminal;
  terminal.Fill(10);
  tmux_.Answer(harness::kClientTTYQuery, terminal.path() + "\n");
  ExpectRun(
      RunTest({kTmux}), "",
      "harbor-bell: send test notification: write " + terminal.path() + ": timed out after 200ms\n",
      1);
  EXPECT_EQ(terminal.Received(), harness::kTestSequence.substr(0, 10));
}

}  // namespace
