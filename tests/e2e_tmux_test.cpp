// End-to-end delivery through a real tmux: a private server whose one client
// is attached to a pseudo-terminal that the test owns, so the test sees what
// reaches the terminal outside tmux.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "proc/proc.h"
#include "run_binary.h"
#include "text/text.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSequence =
    "\x1b]777;notify;harbor-bell;测试通知 — 如果你看到这条，说明配置正确\a";
constexpr auto kDeadline = 30s;

class TmuxServer {
 public:
  explicit TmuxServer(std::string tmux) : tmux_(std::move(tmux)), sock_(dir_ / "sock") {}

  ~TmuxServer() {
    (void)Tmux({"kill-server"});
    if (client_ > 0) {
      kill(client_, SIGKILL);
      waitpid(client_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Starts the server with a client attached to a fresh pseudo-terminal and
  // waits until tmux reports that client.
  ::testing::AssertionResult Start() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      return ::testing::AssertionFailure() << "no pseudo-terminal";
    }
    winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    ioctl(master_, TIOCSWINSZ, &size);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    client_ = SpawnClient(ptsname(master_));
    if (client_ < 0) return ::testing::AssertionFailure() << "fork failed";
    for (auto end = Clock::now() + kDeadline; Clock::now() < end;) {
      if (!Query("#{client_tty}").empty()) return ::testing::AssertionSuccess();
      Drain(100ms);
    }
    return ::testing::AssertionFailure() << "no client attached; terminal saw: " << screen_;
  }

  harness::RunResult Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-S", sock_, "-f", "/dev/null"});
    return harness::Run({.args = args, .env = {"PATH=/usr/bin:/bin"}, .program = tmux_});
  }

  std::string Query(const std::string& format, const std::string& target = "e2e") const {
    harness::RunResult r = Tmux({"display-message", "-p", "-t", target, format});
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
  }

  // NAME=value as tmux sets it for the programs in the target's pane.
  std::string PaneVariable(const std::string& name, const std::string& target = "e2e") const {
    std::string environ = harness::ReadFile("/proc/" + Query("#{pane_pid}", target) + "/environ");
    std::string prefix = name + "=";
    for (size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
      if (environ.compare(at, prefix.size(), prefix) == 0)
        return environ.substr(at, environ.find('\0', at) - at);
    }
    return "";
  }
  std::string PaneTmuxVariable() const { return PaneVariable("TMUX"); }

  // Reads the outer terminal until needle shows up or the deadline passes.
  bool TerminalReceives(const std::string& needle) {
    for (auto end = Clock::now() + kDeadline; Clock::now() < end;) {
      if (screen_.find(needle) != std::string::npos) return true;
      Drain(100ms);
    }
    return screen_.find(needle) != std::string::npos;
  }

  const std::string& dir() const { return dir_.path(); }
  const std::string& tmux() const { return tmux_; }
  const std::string& screen() const { return screen_; }

 private:
  pid_t SpawnClient(const char* slave_path) {
    std::vector<std::string> argv = {tmux_,         "-S", sock_, "-f",       "/dev/null",
                                     "new-session", "-s", "e2e", "sleep 600"};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                    "HOME=" + dir_.path(), "SHELL=/bin/sh"};
    std::vector<char*> args, envp;
    for (std::string& s : argv) args.push_back(s.data());
    for (std::string& s : env) envp.push_back(s.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    int slave = open(slave_path, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }

  void Drain(std::chrono::milliseconds wait) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, int(wait.count())) <= 0) return;
    char buf[4096];
    for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) screen_.append(buf, size_t(n));
  }

  harness::TempDir dir_;
  std::string tmux_, sock_;
  int master_ = -1;
  pid_t client_ = -1;
  std::string screen_;
};

class TmuxEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmux = proc::LookPath("tmux");
    ASSERT_FALSE(tmux.empty()) << "tmux is not installed";
    server_ = std::make_unique<TmuxServer>(tmux);
    ASSERT_TRUE(server_->Start());
  }

  // Runs harbor-bell test the way an agent runs a hook from the pane: in a
  // session of its own, stdin a pipe, stdout the pane's terminal.
  harness::RunResult RunTestCommand(const std::string& path) {
    std::string pane_tty = server_->Query("#{pane_tty}");
    int pane = open(pane_tty.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(pane, 0) << pane_tty;
    harness::RunResult r = harness::Run(
        {.args = {"test"},
         .env = {"HOME=" + server_->dir(), "PATH=" + path, server_->PaneTmuxVariable()},
         .new_session = true,
         .stdout_fd = pane});
    close(pane);
    return r;
  }

  std::unique_ptr<TmuxServer> server_;
};

TEST_F(TmuxEndToEndTest, ReachesTheTerminalThroughTheClientDevice) {
  // Passthrough stays off: only the direct write to the device gets out.
  harness::RunResult r = RunTestCommand("/usr/bin:/bin");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(server_->TerminalReceives(kSequence)) << text::Quote(server_->screen());
}

TEST_F(TmuxEndToEndTest, ReachesTheTerminalThroughThePassthroughEnvelope) {
  ASSERT_EQ(server_->Tmux({"set", "-g", "allow-passthrough", "on"}).status, 0);
  // A tmux that knows no client terminal device, so the envelope is used.
  std::string bin = server_->dir() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  harness::WriteFile(bin + "/tmux",
                     "#!/bin/sh\n"
                     "[ \"$*\" = 'display-message -p #{client_tty}' ] && exit 0\n"
                     "exec '" +
                         server_->tmux() + "' \"$@\"\n",
                     0755);
  harness::RunResult r = RunTestCommand(bin + ":/usr/bin:/bin");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(server_->TerminalReceives(kSequence)) << text::Quote(server_->screen());
}

}  // namespace

// An agent in a window out of view: the title names that window, not the
// one the client shows.
TEST_F(TmuxEndToEndTest, HookInAHiddenWindowNamesItsOwnWindow) {
  ASSERT_EQ(server_->Tmux({"rename-window", "-t", "e2e", "notes"}).status, 0);
  ASSERT_EQ(server_->Tmux({"new-window", "-d", "-t", "e2e", "-n", "api", "sleep 600"}).status, 0);
  ASSERT_EQ(server_->Query("#{window_name}"), "notes");
  const std::string hidden = "e2e:api";
  std::string pane_tty = server_->Query("#{pane_tty}", hidden);
  int pane = open(pane_tty.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pane, 0) << pane_tty;
  harness::RunResult r = harness::Run(
      {.args = {"hook", "cursor", "stop"},
       .env = {"HOME=" + server_->dir(), "PATH=/usr/bin:/bin",
               server_->PaneVariable("TMUX", hidden), server_->PaneVariable("TMUX_PANE", hidden)},
       .stdin_data = R"({"workspace_roots":["/home/u/project"]})",
       .new_session = true,
       .stdout_fd = pane});
  close(pane);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(server_->TerminalReceives("\x1b]777;notify;Cursor — api;"))
      << text::Quote(server_->screen());
}

namespace {

// Claude Code in a window out of view, with claude_in_tmux "direct": the hook
// writes the client terminal itself (passthrough stays off) and answers with
// the empty reply, so Claude Code sends nothing more.
TEST_F(TmuxEndToEndTest, ClaudeDirectFromAHiddenWindowReachesTheTerminal) {
  std::string config_dir = server_->dir() + "/.config/harbor-bell";
  std::filesystem::create_directories(config_dir);
  harness::WriteFile(config_dir + "/config.toml", "[notify]\nclaude_in_tmux = \"direct\"\n");
  ASSERT_EQ(server_->Tmux({"rename-window", "-t", "e2e", "notes"}).status, 0);
  ASSERT_EQ(server_->Tmux({"new-window", "-d", "-t", "e2e", "-n", "api", "sleep 600"}).status, 0);
  const std::string hidden = "e2e:api";
  harness::RunResult r = harness::Run(
      {.args = {"hook", "claude", "stop"},
       .env = {"HOME=" + server_->dir(), "PATH=/usr/bin:/bin",
               server_->PaneVariable("TMUX", hidden), server_->PaneVariable("TMUX_PANE", hidden)},
       .stdin_data = R"({"stop_hook_active":false})",
       .new_session = true});
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(server_->TerminalReceives("\x1b]777;notify;Claude — api;等待输入\a"))
      << text::Quote(server_->screen());
}

}  // namespace
