#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_fixture.h"

namespace {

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

// The commands that deliver a notification, with a payload where they read one.
const std::vector<std::vector<std::string>> kNotifying = {
    {"send"},
};

TEST_F(FaultTest, StdoutThatFailsIsReported) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const auto& args : kNotifying) {
    SCOPED_TRACE(args[0]);
    harness::RunResult r = RunFaulty({.args = args, .stdout_fd = full});
    ExpectResult(r, "", "harbor-bell: write /dev/stdout: no space left on device\n", 1);
  }
  close(full);
}

TEST_F(FaultTest, ClientTerminalThatFailsIsReportedWithoutFallback) {
  tmux_.Answer(harness::kWindowNameQuery, "editor\n");
  tmux_.Answer(harness::kClientTTYQuery, "/dev/full\n");
  for (const auto& args : kNotifying) {
    SCOPED_TRACE(args[0]);
    ClearCalls();
    harness::RunResult r = RunFaulty({.args = args, .env = {kTmuxEnv}});
    ExpectResult(r, "", "harbor-bell: write /dev/full: no space left on device\n", 1,
                 {harness::kWindowNameQuery, harness::kClientTTYQuery});
  }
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
    for (const auto& args : kNotifying) {
      SCOPED_TRACE(c.path + " " + args[0]);
      chmod(c.path.c_str(), c.mode);
      harness::RunResult r = RunFaulty({.args = args});
      chmod(c.path.c_str(), c.path == dir ? 0755 : 0644);
      ExpectResult(r, "", "harbor-bell: open " + ConfigPath() + ": permission denied\n", 1);
    }
  }
  EXPECT_EQ(harness::ReadFile(ConfigPath()), "[events]\nstop = true\n");
}

}  // namespace
