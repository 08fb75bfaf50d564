#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "program_texts.h"
#include "run_binary.h"

namespace {

using harness::RunResult;

const std::string kSequence = harness::Osc777(harness::kTestTitle, harness::kTestBody);
const std::string kEnvelope = harness::Passthrough(kSequence);
const std::string kTmux = "TMUX=/tmp/tmux-1000/default,4242,0";

using Calls = std::vector<std::string>;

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
    ExpectRun(RunTest({}, args), kSequence, "", 0);
    ExpectRun(RunTest({"TMUX="}, args), kSequence, "", 0);
  }
  EXPECT_EQ(tmux_.Calls(), Calls{});
}

TEST_F(TestCommandTest, InsideTmuxWritesToTheClientTerminal) {
  harness::Pty terminal;
  tmux_.Answer(harness::kClientTTYQuery, terminal.path() + "\n");
  ExpectRun(RunTest({kTmux}), "", "", 0);
  EXPECT_EQ(terminal.Received(), kSequence);
  EXPECT_EQ(tmux_.Calls(), (Calls{harness::kClientTTYQuery, harness::kClientTermnameQuery}));
}

// The configuration is not read, so outer_tmux "never" in it changes
// nothing: the terminal's name decides.
TEST_F(TestCommandTest, AnotherTmuxOutsideByTheTerminalName) {
  harness::WriteFile(home_ / ".config/harbor-bell/config.toml",
                     "[notify]\nouter_tmux = \"never\"\n");
  ExpectRun(RunTest({"TERM=tmux-256color"}), kEnvelope, "", 0);
  ExpectRun(RunTest({"TERM=screen.xterm-256color"}), kSequence, "", 0);
  EXPECT_EQ(tmux_.Calls(), Calls{});

  harness::Pty terminal;
  tmux_.Answer(harness::kClientTTYQuery, terminal.path() + "\n");
  tmux_.Answer(harness::kClientTermnameQuery, "screen\n");
  ExpectRun(RunTest({kTmux}), "", "", 0);
  EXPECT_EQ(terminal.Received(), kEnvelope);
  EXPECT_EQ(tmux_.Calls(), (Calls{harness::kClientTTYQuery, harness::kClientTermnameQuery}));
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
  EXPECT_EQ(tmux_.Calls(), (Calls{harness::kClientTTYQuery, harness::kClientTermnameQuery,
                                  harness::kClientTTYQuery, harness::kClientTTYQuery}));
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
  EXPECT_EQ(tmux_.Calls(), (Calls{harness::kClientTTYQuery, harness::kClientTermnameQuery,
                                  harness::kClientTTYQuery, harness::kClientTermnameQuery}));
}

TEST_F(TestCommandTest, InsideTmuxWithTmuxKilledOrAbsentUsesOneEnvelope) {
  tmux_.KillWith(harness::kClientTTYQuery, 9);
  ExpectRun(RunTest({kTmux}), kEnvelope, "", 0);
  EXPECT_EQ(tmux_.Calls(), Calls{harness::kClientTTYQuery});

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
  EXPECT_EQ(terminal.Received(), kSequence.substr(0, 10));
}

}  // namespace
