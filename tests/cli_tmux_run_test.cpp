// Commands run against a tmux that misbehaves: one that never answers, and
// one that answers but leaves a descendant holding its standard output. The
// stand-ins sleep far longer than a run may take, so a command that waited
// for them would show it in its output.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "program_texts.h"
#include "run_binary.h"

namespace {

using harness::kClientQuery;
using harness::kClientTermnameQuery;
using harness::kClientTTYQuery;
using harness::kPassthroughQuery;
using harness::kStopBody;
using harness::kTestBody;
using harness::kTestTitle;
using harness::kWindowNameQuery;
using harness::Osc777;
using harness::Passthrough;
// The last component of the root, "project", becomes the title's place when tmux gives no window
// name. It differs from the working directory's name, "work", so a case shows which of the two was
// used.
const std::string kCursorPayload = R"({"workspace_roots":["/home/u/project"]})";

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class TmuxRunTest : public ::testing::Test {
 protected:
  TmuxRunTest() {
    mkdir(work_.c_str(), 0755);
    mkdir(bin_.c_str(), 0755);
  }

  ~TmuxRunTest() override {
    for (const std::string& pid : lines(held_)) kill(std::stoi(pid), SIGKILL);
  }

  // The stand-in records its arguments, then runs body.
  void WriteTmux(const std::string& body) {
    // The command runs with only bin_ on PATH, so the script sets its own PATH to find sleep. "$*"
    // joins the arguments with blanks, giving one line per call to compare with the query strings.
    harness::WriteFile(
        bin_ + "/tmux",
        "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$*\" >> '" + calls_ + "'\n" + body + "\n",
        0755);
  }

  harness::RunResult Run(const std::vector<std::string>& args, const std::string& stdin_data) {
    // calls_ then lists this run alone, while held_ keeps growing over the runs of a test.
    unlink(calls_.c_str());
    return harness::Run(
        {.args = args,
         .env = {"HOME=" + home_.path(), "PATH=" + bin_, "TMUX=/tmp/tmux-1000/default,4242,0"},
         .stdin_data = stdin_data,
         .cwd = work_});
  }

  std::string DoctorReport(const std::string& passthrough_line, const std::string& tty) const {
    return "harbor-bell doctor\n✓ running inside tmux\n" + passthrough_line +
           "\n  client_tty=" + tty + "\n  config=" + home_.path() +
           "/.config/harbor-bell/config.toml\n";
  }

  // Declared before the paths below, which are built from them during initialization.
  harness::TempDir home_, tmux_dir_;
  const std::string work_ = home_ / "work";
  const std::string bin_ = tmux_dir_ / "bin";
  const std::string calls_ = tmux_dir_ / "calls";
  const std::string held_ = tmux_dir_ / "held";
};

// out may hold the word CONFIG for the configuration path, and calls lists the expected queries in
// order.
struct SilentCase {
  std::vector<std::string> args;
  std::string stdin_data, out;
  std::vector<std::string> calls;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << " ";
}

// Each case waits out its time limits, so the cases run as tests of their own.
class SilentTmuxTest : public TmuxRunTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentTmuxTest, CountsAsFailedAfterOneSecond) {
  // exec turns the script's own process into the sleep, so no separate child is left holding the
  // output and no pid needs recording.
  WriteTmux("exec sleep 20");
  const SilentCase& c = GetParam();
  std::string out = c.out;
  // The cases are built before any fixture exists, so the path under the temporary HOME can only
  // be filled in here.
  size_t config = out.find("CONFIG");
  if (config != std::string::npos)
    out.replace(config, 6, home_ / ".config/harbor-bell/config.toml");
  harness::RunResult r = Run(c.args, c.stdin_data);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(calls_), c.calls);
}

// Without a window name the title falls back to the workspace root or the working directory.
// Without a client terminal the sequence goes to standard output in a passthrough envelope, except
// for the claude hook, which prints JSON and asks only for the window name.
INSTANTIATE_TEST_SUITE_P(
    Commands, SilentTmuxTest,
    ::testing::Values(
        SilentCase{{"doctor"},
                   "",
                   "harbor-bell doctor\n✓ running inside tmux\n✗ allow-passthrough check failed: "
                   "timed out after 1s\n  client_tty=\n  config=CONFIG\n",
                   {kPassthroughQuery, kClientQuery}},
        SilentCase{{"send", "--body", "done"},
                   "",
                   Passthrough(Osc777("Agent — work", "done")),
                   {kWindowNameQuery, kClientTTYQuery}},
        SilentCase{{"hook", "cursor", "stop"},
                   kCursorPayload,
                   Passthrough(Osc777("Cursor — project", kStopBody)),
                   {kWindowNameQuery, kClientTTYQuery}},
        SilentCase{{"hook", "claude", "stop"},
                   R"({"stop_hook_active":false})",
                   "{\"terminalSequence\":\"\\u001b]777;notify;Claude — work;" + kStopBody +
                       "\\u0007\"}\n",
                   {kWindowNameQuery}},
        SilentCase{{"test"}, "", Passthrough(Osc777(kTestTitle, kTestBody)), {kClientTTYQuery}}),
    [](const ::testing::TestParamInfo<SilentCase>& test) {
      std::string name;
      for (const std::string& arg : test.param.args) {
        // Test names may not hold dashes, so flags are dropped: send --body done becomes SendDone.
        // The cast is needed because toupper returns an int, which cannot be added to a string.
        if (!arg.starts_with("-")) name += char(toupper(arg[0])) + arg.substr(1);
      }
      return name;
    });

TEST_F(TmuxRunTest, AnswerCountsWhenTmuxExitsThoughADescendantHoldsItsOutput) {
  harness::Pty terminal;
  const std::string tty = terminal.path();
  // The terminal name query matches no branch and gets an empty answer, so the sequence is
  // expected without an envelope. The background sleep inherits standard output, so a reader
  // waiting for end of file would be stuck for 20 seconds after the script exits.
  WriteTmux(
      "case \"$*\" in\n"
      "'" +
      kPassthroughQuery +
      "') printf 'window\\nglobal\\nallow-passthrough on\\n';;\n"
      "'" +
      kClientQuery + "') printf 'tty %s\\nterm \\n' '" + tty +
      "';;\n"
      "'" +
      kClientTTYQuery + "') printf '%s\\n' '" + tty +
      "';;\n"
      "'" +
      kWindowNameQuery +
      "') printf 'editor\\n';;\n"
      "esac\n"
      "sleep 20 & echo $! >> '" +
      held_ + "'");
  const struct {
    std::vector<std::string> args;
    std::string stdin_data, out, tty;
    std::vector<std::string> calls;
  } cases[] = {
      {{"doctor"},
       "",
       DoctorReport("✓ allow-passthrough=on", tty),
       "",
       {kPassthroughQuery, kClientQuery}},
      {{"send", "--body", "done"},
       "",
       "",
       Osc777("Agent — editor", "done"),
       {kWindowNameQuery, kClientTTYQuery, kClientTermnameQuery}},
      {{"hook", "cursor", "stop"},
       kCursorPayload,
       "",
       Osc777("Cursor — editor", kStopBody),
       {kWindowNameQuery, kClientTTYQuery, kClientTermnameQuery}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    harness::RunResult r = Run(c.args, c.stdin_data);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(calls_), c.calls);
    EXPECT_EQ(terminal.Received(), c.tty);
  }
  // Every descendant outlived the command that started its tmux.
  size_t runs = 0;
  // Each tmux call leaves one sleeper, so 2 + 3 + 3 calls make 8 pids.
  for (const auto& c : cases) runs += c.calls.size();
  std::vector<std::string> held = lines(held_);
  EXPECT_EQ(held.size(), runs);
  // Signal 0 only tests that the process exists. The first sleeper lasts 20 seconds, so this also
  // fails if the runs together take longer than that.
  for (const std::string& pid : held) EXPECT_EQ(kill(std::stoi(pid), 0), 0) << pid;
}

}  // namespace
