// Outputs that are pipes whose reader has gone: a write fails with EPIPE
// and, unless the program ignores SIGPIPE, the signal ends it first.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_fixture.h"

namespace {

// The write end of a pipe whose read end is already closed.
class BrokenPipe {
 public:
  // If pipe2 fails, fd_ stays -1, which the tests check for before they run anything.
  BrokenPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      // With the only read end closed, each write to the other end fails at once, however little
      // is written.
      close(fds[0]);
      fd_ = fds[1];
    }
  }
  ~BrokenPipe() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would make two destructors close the same descriptor, perhaps after its number was
  // given to another file.
  BrokenPipe(const BrokenPipe&) = delete;
  BrokenPipe& operator=(const BrokenPipe&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class BrokenPipeTest : public CommandTest {
 protected:
  // A descriptor of -1 leaves that stream to the harness, which returns its text in the result.
  // TMUX is not set, so the commands run as outside tmux.
  harness::RunResult RunWith(const std::vector<std::string>& args, const std::string& stdin_data,
                             int stdout_fd, int stderr_fd) {
    return harness::Run({.args = args,
                         .env = {"HOME=" + home_.path(), "PATH=" + tmux_.bin_dir()},
                         .stdin_data = stdin_data,
                         .cwd = work_,
                         .stdout_fd = stdout_fd,
                         .stderr_fd = stderr_fd});
  }
};

// Commands that deliver a notification must report the lost write with status 1; doctor's report
// may get lost without a word, with status 0.
TEST_F(BrokenPipeTest, NotificationWriteToAGoneReaderIsReported) {
  const std::string broken = "write /dev/stdout: broken pipe\n";
  const struct {
    std::vector<std::string> args;
    std::string stdin_data, err;
    int status;
  } cases[] = {
      {{"send"}, "", "harbor-bell: " + broken, 1},
      {{"hook", "cursor", "stop"},
       R"({"workspace_roots":["/home/u/project"]})",
       "harbor-bell: " + broken,
       1},
      {{"hook", "claude", "stop"}, R"({"stop_hook_active":false})", "harbor-bell: " + broken, 1},
      {{"test"}, "", "harbor-bell: send test notification: " + broken, 1},
      {{"doctor"}, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    BrokenPipe out;
    ASSERT_GE(out.fd(), 0);
    harness::RunResult r = RunWith(c.args, c.stdin_data, out.fd(), -1);
    ExpectResult(r, "", c.err, c.status);
  }
}

// Standard error is the broken pipe here, so the exit status is all that can tell the cases apart:
// it must be the one the command has with a working stderr.
TEST_F(BrokenPipeTest, UsageAndErrorLineToAGoneReaderAreIgnored) {
  BreakConfig();  // so that send ends with an error line
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 1},
      {{"nope"}, 1},
      {{"help"}, 0},
      {{"send", "--bogus"}, 2},
      {{"send", "--help"}, 0},
      {{"hook", "cursor"}, 1},
      {{"send"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no command)" : c.args[0]);
    // A new pipe for each row, closed again at the end of it.
    BrokenPipe err;
    ASSERT_GE(err.fd(), 0);
    harness::RunResult r = RunWith(c.args, "", -1, err.fd());
    ExpectResult(r, "", "", c.status);
  }
}

}  // namespace
