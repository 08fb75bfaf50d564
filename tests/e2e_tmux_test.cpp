// End-to-end delivery through a real tmux: a private server whose one client
// is attached to a pseudo-terminal that the test owns, so the test sees what
// reaches the terminal outside tmux.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "proc/proc.h"
#include "program_texts.h"
#include "run_binary.h"
#include "text/text.h"
#include "tmux/tmux.h"

namespace {

// A tmux server on a private socket whose one client is attached to a
// pseudo-terminal that the test owns.
class TmuxServer {
 public:
  explicit TmuxServer(std::string tmux) : socket_(std::move(tmux), dir_ / "sock") {}

  // Starts the server with a client attached to a fresh pseudo-terminal and
  // waits until tmux reports that client.
  ::testing::AssertionResult Start() {
    if (!terminal_.Start(socket_.Command({"new-session", "-s", "e2e", "sleep 600"}),
                         {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "HOME=" + dir_.path(),
                          "SHELL=/bin/sh"})) {
      return ::testing::AssertionFailure() << "cannot start the tmux client";
    }
    if (harness::Eventually([&] { return !Query("#{client_tty}").empty(); })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "no client attached; terminal saw: " << terminal_.Screen();
  }

  harness::RunResult Tmux(std::vector<std::string> args) const { return socket_.Tmux(args); }

  std::string Query(const std::string& format, const std::string& target = "e2e") const {
    return socket_.Query(format, target);
  }

  std::string PaneVariable(const std::string& name, const std::string& target = "e2e") const {
    return socket_.PaneVariable(name, target);
  }
  std::string PaneTmuxVariable() const { return PaneVariable("TMUX"); }
  std::string AllPanes() const { return socket_.AllPanes(); }

  // Reads the outer terminal until needle shows up or the deadline passes.
  bool TerminalReceives(const std::string& needle) { return terminal_.Receives(needle); }

  const std::string& dir() const { return dir_.path(); }
  const std::string& tmux() const { return socket_.tmux(); }
  const std::string& screen() { return terminal_.Screen(); }

 private:
  harness::TempDir dir_;
  harness::Pty terminal_;
  harness::TmuxSocket socket_;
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
  EXPECT_TRUE(server_->TerminalReceives(harness::kTestSequence)) << text::Quote(server_->screen());
}

TEST_F(TmuxEndToEndTest, ReachesTheTerminalThroughThePassthroughEnvelope) {
  ASSERT_EQ(server_->Tmux({"set", "-g", "allow-passthrough", "on"}).status, 0);
  // A tmux that knows no client terminal device, so the envelope is used.
  std::string bin = server_->dir() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  harness::WriteFile(bin + "/tmux",
                     "#!/bin/sh\n"
                     "[ \"$*\" = 'display-message -p #{q:client_tty}|#{q:client_termname}' ] "
                     "&& exit 0\n"
                     "exec '" +
                         server_->tmux() + "' \"$@\"\n",
                     0755);
  harness::RunResult r = RunTestCommand(bin + ":/usr/bin:/bin");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(server_->TerminalReceives(harness::kTestSequence)) << text::Quote(server_->screen());
}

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

namespace {

// The one run gives each value as its own query gives it, for window names
// holding the separator, backslashes, blanks and non-ASCII text, in a UTF-8
// locale and outside one (where tmux writes every byte outside printable
// ASCII as "_"), from the window in view and from one out of view.
TEST_F(TmuxEndToEndTest, OneRunAnswersAsTheQueriesOfOneValueDo) {
  const std::string names[] = {"a|b\\|c \\\\ d", "项目 | 二", "  x#{y}|  "};
  ASSERT_EQ(server_->Tmux({"rename-window", "-t", "e2e", names[0]}).status, 0);
  ASSERT_EQ(server_->Tmux({"new-window", "-d", "-t", "e2e", "-n", names[1], "sleep 600"}).status,
            0);
  ASSERT_EQ(server_->Tmux({"new-window", "-d", "-t", "e2e", "-n", names[2], "sleep 600"}).status,
            0);
  auto value = [](const std::string& assignment) {
    return assignment.substr(assignment.find('=') + 1);
  };
  harness::ScopedEnv env("PATH", "/usr/bin:/bin");
  env.Set("TMUX", value(server_->PaneTmuxVariable()));
  for (const char* locale : {"C", "C.UTF-8"}) {
    env.Set("LC_ALL", locale);
    for (std::string window : {"e2e:0", "e2e:1", "e2e:2"}) {
      SCOPED_TRACE(std::string(locale) + " " + window);
      const std::string pane = value(server_->PaneVariable("TMUX_PANE", window));
      env.Set("TMUX_PANE", pane);
      auto alone = [&](const std::string& format) {
        proc::SystemRunner runner;
        return tmux::Query({"display-message", "-t", pane, "-p", format}, runner)
            .value_or("failed");
      };
      proc::SystemRunner runner;
      tmux::Answers answers = tmux::Ask(
          {.WindowName = true, .ClientTTY = true, .ClientTermname = true, .PaneTTY = true}, runner);
      EXPECT_EQ(answers, (tmux::Answers{alone("#{window_name}"), alone("#{client_tty}"),
                                        alone("#{client_termname}"), alone("#{pane_tty}")}));
      EXPECT_FALSE(answers.ClientTTY.empty());
    }
  }
}

}  // namespace

namespace {

// The bell from an agent in a window out of view: the hook writes it to the
// pane's own terminal, so tmux flags that window ("!" in the status line).
// The Claude Code hook's reply keeps its sequence without the bell, which
// Claude Code would wrap for passthrough where tmux would not see it; the
// Cursor hook's notification still reaches the client terminal. With the
// bell off the window is not flagged.
TEST_F(TmuxEndToEndTest, BellFlagsTheAgentsHiddenWindow) {
  std::string config_dir = server_->dir() + "/.config/harbor-bell";
  std::filesystem::create_directories(config_dir);
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string payload;
    bool bell;
    std::string out, terminal;
  } cases[] = {
      {"claude, bell off",
       {"hook", "claude", "stop"},
       "{}",
       false,
       "{\"terminalSequence\":\"\\u001b]777;notify;Claude — api;等待输入\\u0007\"}\n",
       ""},
      {"claude",
       {"hook", "claude", "stop"},
       "{}",
       true,
       "{\"terminalSequence\":\"\\u001b]777;notify;Claude — api;等待输入\\u0007\"}\n",
       ""},
      {"cursor",
       {"hook", "cursor", "stop"},
       "{}",
       true,
       "",
       "\x1b]777;notify;Cursor — api;等待输入\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    harness::WriteFile(config_dir + "/config.toml",
                       std::string("[notify]\nbell = ") + (c.bell ? "true" : "false") + "\n");
    ASSERT_EQ(server_->Tmux({"kill-window", "-a", "-t", "e2e:0"}).status, 0);
    ASSERT_EQ(server_->Tmux({"new-window", "-d", "-t", "e2e", "-n", "api", "sleep 600"}).status, 0);
    const std::string hidden = "e2e:api";
    ASSERT_EQ(server_->Query("#{window_bell_flag}", hidden), "0");
    harness::RunResult r = harness::Run(
        {.args = c.args,
         .env = {"HOME=" + server_->dir(), "PATH=/usr/bin:/bin",
                 server_->PaneVariable("TMUX", hidden), server_->PaneVariable("TMUX_PANE", hidden)},
         .stdin_data = c.payload,
         .new_session = true});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    if (!c.terminal.empty()) {
      EXPECT_TRUE(server_->TerminalReceives(c.terminal)) << text::Quote(server_->screen());
    }
    if (c.bell) {
      EXPECT_TRUE(harness::Eventually(
          [&] { return server_->Query("#{window_bell_flag}", hidden) == "1"; }));
      EXPECT_EQ(server_->Query("#{window_flags}", hidden), "!");
    } else {
      // Whatever the hook wrote to the pane has reached tmux once a line
      // written after it shows there.
      const std::string pane_tty = server_->Query("#{pane_tty}", hidden);
      int pane = open(pane_tty.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(pane, 0) << pane_tty;
      ASSERT_EQ(write(pane, "settled\r\n", 9), 9);
      close(pane);
      EXPECT_TRUE(harness::Eventually(
          [&] { return server_->AllPanes().find("settled") != std::string::npos; }));
      EXPECT_EQ(server_->Query("#{window_bell_flag}", hidden), "0");
      EXPECT_EQ(server_->Query("#{window_flags}", hidden), "");
    }
  }
}

// doctor reports allow-passthrough as it applies to the agent's pane, in a
// window out of view: its own value, else its window's, else the global one.
TEST_F(TmuxEndToEndTest, DoctorReportsThePassthroughThatAppliesToTheAgentsPane) {
  ASSERT_EQ(server_->Tmux({"new-window", "-d", "-t", "e2e", "-n", "api", "sleep 600"}).status, 0);
  const std::string agent = "e2e:api";
  const std::string off_hint = " — add to ~/.tmux.conf: set -g allow-passthrough on";
  const struct {
    std::string global, window, pane;  // empty: not set there
    std::string line;
  } cases[] = {
      {"off", "", "", "✗ allow-passthrough=\"off\"" + off_hint},
      {"on", "", "", "✓ allow-passthrough=on"},
      {"on", "", "off",
       "✗ allow-passthrough=\"off\" (set on this pane) — run in it: tmux set -p allow-passthrough "
       "on"},
      {"on", "off", "",
       "✗ allow-passthrough=\"off\" (set on this window) — run in it: tmux set -w "
       "allow-passthrough on"},
      {"off", "on", "", "✓ allow-passthrough=on (set on this window)"},
      {"off", "off", "on", "✓ allow-passthrough=on (set on this pane)"},
  };
  const std::string head = "harbor-bell doctor\n✓ running inside tmux\n";
  const std::string tail = "\n  client_tty=" + server_->Query("#{client_tty}") +
                           "\n  config=" + server_->dir() + "/.config/harbor-bell/config.toml\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(server_->Tmux({"set", "-g", "allow-passthrough", c.global}).status, 0);
    for (const auto& [scope, value] : {std::pair{"-w", c.window}, std::pair{"-p", c.pane}}) {
      std::vector<std::string> set = {"set", scope, "-t", agent, "allow-passthrough"};
      if (value.empty()) {
        set.insert(set.begin() + 2, "-u");
      } else {
        set.push_back(value);
      }
      ASSERT_EQ(server_->Tmux(set).status, 0);
    }
    harness::RunResult r = harness::Run(
        {.args = {"doctor"},
         .env = {"HOME=" + server_->dir(), "PATH=/usr/bin:/bin",
                 server_->PaneVariable("TMUX", agent), server_->PaneVariable("TMUX_PANE", agent)},
         .new_session = true});
    EXPECT_EQ(r.out, head + c.line + tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
