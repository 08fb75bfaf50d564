#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "program_texts.h"

namespace {

using harness::kStopBody;
using harness::Osc777;
using harness::Passthrough;

// Faults from outside the program: outputs that fail, files and directories
// it may not read, a disk that is full. Each must end in the exact error line
// and exit status 1, and leave no file lost or half-written. As root the
// program runs as an unprivileged user, so that permission bits apply.
class FaultTest : public CommandTest {
 protected:
  struct FaultCall {
    std::vector<std::string> args;
    std::string stdin_data;
    std::vector<std::string> env;
    int stdout_fd = -1;
    long file_size_limit = -1;
  };

  harness::RunResult RunFaulty(const FaultCall& call) {
    harness::GiveToUnprivileged(home_.path());
    harness::GiveToUnprivileged(tmux_dir_.path());
    std::vector<std::string> env = {"HOME=" + home_.path(), "PATH=" + tmux_.bin_dir()};
    env.insert(env.end(), call.env.begin(), call.env.end());
    return harness::Run({.args = call.args,
                         .env = env,
                         .stdin_data = call.stdin_data,
                         .cwd = work_,
                         .stdout_fd = call.stdout_fd,
                         .unprivileged = true,
                         .file_size_limit = call.file_size_limit});
  }
};

// The commands that raise a notification, with a payload where they read one.
struct Notifying {
  std::vector<std::string> args;
  std::string payload;
  bool delivers;  // writes the sequence itself, to the client terminal inside tmux
};
const Notifying kNotifying[] = {
    {{"send"}, "", true},
    {{"hook", "cursor", "stop"}, R"({"workspace_roots":["/home/u/project"]})", true},
    {{"hook", "claude", "stop"}, R"({"stop_hook_active":false})", false},
};

TEST_F(FaultTest, StdoutThatFailsIsReported) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const Notifying& c : kNotifying) {
    SCOPED_TRACE(c.args[0] + " " + c.payload);
    harness::RunResult r = RunFaulty({.args = c.args, .stdin_data = c.payload, .stdout_fd = full});
    ExpectResult(r, "", "harbor-bell: write /dev/stdout: no space left on device\n", 1);
  }
  close(full);
}

// A client terminal that stops taking output after part of the sequence has
// begun it on the screen: the envelope after it would land inside, so the
// command fails instead.
TEST_F(FaultTest, ClientTerminalThatTakesPartIsReportedWithoutFallback) {
  harness::Pty terminal;
  harness::GiveToUnprivileged(terminal.path());
  tmux_.Answer(harness::kWindowNameQuery, "editor\n");
  tmux_.Answer(harness::kClientTTYQuery, terminal.path() + "\n");
  const std::string timed_out = "write " + terminal.path() + ": timed out after 200ms\n";
  for (const Notifying& c : kNotifying) {
    if (!c.delivers) continue;
    SCOPED_TRACE(c.args[0]);
    ClearCalls();
    terminal.Fill(10);
    harness::RunResult r = RunFaulty({.args = c.args, .stdin_data = c.payload, .env = {kTmuxEnv}});
    ExpectResult(r, "", "harbor-bell: " + timed_out, 1,
                 {harness::AskQuery({"window_name", "client_tty", "client_termname"})});
    EXPECT_EQ(terminal.Received(), "\x1b]777;noti");
  }
}

// A regular file named as the client terminal is left as it is, and the
// notification goes out through the envelope.
TEST_F(FaultTest, ClientTerminalThatIsARegularFileIsLeftUntouched) {
  const std::string file = tmux_dir_ / "tty";
  harness::WriteFile(file, "the user's\n", 0666);
  tmux_.Answer(harness::kWindowNameQuery, "editor\n");
  tmux_.Answer(harness::kClientTTYQuery, file + "\n");
  harness::RunResult r = RunFaulty({.args = {"send"}, .env = {kTmuxEnv}});
  ExpectResult(r, Passthrough(Osc777("Agent — editor", kStopBody)), "", 0,
               {harness::AskQuery({"window_name", "client_tty", "client_termname"})});
  EXPECT_EQ(harness::ReadFile(file), "the user's\n");
}

TEST_F(FaultTest, ConfigurationWithoutPermissionIsReported) {
  WriteConfig("[events]\nstop = true\n");
  const std::string dir = home_ / ".config/harbor-bell";
  const struct {
    std::string path;
    mode_t mode;
  } cases[] = {
      {ConfigPath(), 0},  // the file cannot be read
      {dir, 0},           // its directory cannot be searched
      {dir, 0444},        // nor listed but not searched
  };
  for (const auto& c : cases) {
    for (const Notifying& n : kNotifying) {
      SCOPED_TRACE(c.path + " " + n.payload);
      chmod(c.path.c_str(), c.mode);
      harness::RunResult r = RunFaulty({.args = n.args, .stdin_data = n.payload});
      chmod(c.path.c_str(), c.path == dir ? 0755 : 0644);
      ExpectResult(r, "", "harbor-bell: open " + ConfigPath() + ": permission denied\n", 1);
    }
  }
  EXPECT_EQ(harness::ReadFile(ConfigPath()), "[events]\nstop = true\n");
}

// A configuration file that is a link to a terminal would block a reader
// until something is typed there: the commands that load it refuse it at
// once.
TEST_F(FaultTest, ConfigurationThatIsATerminalIsRefusedAtOnce) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::filesystem::create_directories(home_ / ".config/harbor-bell");
  ASSERT_EQ(symlink(ptsname(master), ConfigPath().c_str()), 0);
  for (const Notifying& n : kNotifying) {
    SCOPED_TRACE(n.args[0]);
    harness::RunResult r = harness::Run({.args = n.args,
                                         .env = {"HOME=" + home_.path(), "PATH=/x"},
                                         .stdin_data = n.payload,
                                         .cwd = work_});
    ExpectResult(r, "", "harbor-bell: " + ConfigPath() + ": not a regular file\n", 1);
  }
  close(master);
}

}  // namespace
