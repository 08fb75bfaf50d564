// End-to-end in a real terminal emulator: foot under a headless sway. foot
// turns each OSC 777 and OSC 9 notification into a run of the notify= command
// of its configuration, with the title and body it parsed; here that command
// appends both to a log, which stands in for the notification daemon. So the
// log shows what a user would see.
//
// The packages foot, sway and fonts-dejavu-core are required, and
// openssh-server for the case over ssh: without them these tests fail.
// HARBOR_BELL_SKIP_REAL_TERMINAL=1 skips them on purpose.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "proc/proc.h"
#include "program_texts.h"
#include "run_binary.h"

namespace {

using harness::kStopBody;

std::string readIfThere(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

using harness::Background;
using harness::ProgramLine;
using harness::ShellQuote;

// A headless sway and, on its socket, foot terminals whose notifications are
// logged.
class Desktop {
 public:
  Desktop() {
    // The compositor's user must reach its runtime directory and its
    // configuration; nothing else here is its own.
    chmod(dir_.path().c_str(), 0711);
    mkdir(runtime_.c_str(), 0700);
    harness::GiveToUnprivileged(runtime_);
    harness::WriteFile(dir_ / "sway.conf", "");
    harness::WriteFile(
        dir_ / "notify",
        "#!/bin/sh\nprintf '%s\\t%s\\n' \"$1\" \"$2\" >> " + ShellQuote(NotifyLog()) + "\n", 0755);
    harness::WriteFile(dir_ / "foot.ini", "[main]\nnotify=" + (dir_ / "notify") +
                                              " ${title} ${body}\nnotify-focus-inhibit=no\n");
    mkdir(home().c_str(), 0755);
    mkdir((home() + "/.config").c_str(), 0755);
    mkdir((home() + "/.config/harbor-bell").c_str(), 0755);
  }

  ::testing::AssertionResult Start() {
    std::string sway = proc::LookPath("sway");
    if (sway.empty() || proc::LookPath("foot").empty()) {
      return ::testing::AssertionFailure()
             << "the real-terminal tests need the packages foot, sway and fonts-dejavu-core "
                "(or HARBOR_BELL_SKIP_REAL_TERMINAL=1 to skip them)";
    }
    compositor_ = std::make_unique<Background>(
        std::vector<std::string>{sway, "-c", dir_ / "sway.conf"},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + runtime_,
                                 "XDG_RUNTIME_DIR=" + runtime_, "WLR_BACKENDS=headless",
                                 "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
        dir_ / "sway.log", /*unprivileged=*/true);
    if (!harness::Eventually([&] { return !(display_ = WaylandSocket()).empty(); })) {
      return ::testing::AssertionFailure()
             << "sway made no socket: " << readIfThere(dir_ / "sway.log");
    }
    return ::testing::AssertionSuccess();
  }

  // Starts foot running sh with the script; it stays open until Close.
  void Open(const std::string& script) {
    harness::WriteFile(dir_ / "term.sh", script + "exec sleep 600\n");
    terminal_.reset();
    terminal_ = std::make_unique<Background>(
        std::vector<std::string>{proc::LookPath("foot"), "-c", dir_ / "foot.ini", "/bin/sh",
                                 dir_ / "term.sh"},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home(),
                                 "XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + display_},
        dir_ / "foot.log", /*unprivileged=*/false);
  }
  void Close() { terminal_.reset(); }

  // Waits until the log has grown past from and, when last is given, what
  // was added ends with it; returns what was added.
  std::string LoggedSince(size_t from, const std::string& last = "") const {
    auto added = [&] {
      std::string log = readIfThere(NotifyLog());
      return log.size() > from ? log.substr(from) : "";
    };
    harness::Eventually([&] {
      std::string text = added();
      return !text.empty() && text.ends_with(last);
    });
    return added();
  }
  size_t LogSize() const { return readIfThere(NotifyLog()).size(); }

  void WriteConfig(const std::string& toml) const {
    harness::WriteFile(home() + "/.config/harbor-bell/config.toml", toml);
  }

  std::string Diagnostics() const {
    return "foot: " + readIfThere(dir_ / "foot.log") + "\nsway: " + readIfThere(dir_ / "sway.log");
  }
  std::string home() const { return dir_ / "home"; }
  const harness::TempDir& dir() const { return dir_; }

 private:
  std::string NotifyLog() const { return dir_ / "notify.log"; }

  std::string WaylandSocket() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_, ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(ec)) {
        return name;
      }
    }
    return "";
  }

  harness::TempDir dir_;
  std::string runtime_ = dir_ / "runtime";
  std::string display_;
  std::unique_ptr<Background> compositor_;
  std::unique_ptr<Background> terminal_;
};

class RealTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* skip = getenv("HARBOR_BELL_SKIP_REAL_TERMINAL");
    if (skip && std::string(skip) == "1") GTEST_SKIP() << "HARBOR_BELL_SKIP_REAL_TERMINAL=1";
    ASSERT_TRUE(desktop_.Start());
  }

  Desktop desktop_;
};

TEST_F(RealTerminalTest, NotificationsWrittenToTheTerminal) {
  const struct {
    std::string name, config, command, logged;
  } cases[] = {
      {"test", "", ProgramLine({"test"}), "harbor-bell\t测试通知 — 如果你看到这条，说明配置正确\n"},
      {"send", "", ProgramLine({"send", "--title", "Build", "--body", "tests passed"}),
       "Build\ttests passed\n"},
      {"non-ASCII", "",
       ProgramLine({"send", "--title", "Grüße 通知 ✓", "--body", "完成：ünïcødé 🔔"}),
       "Grüße 通知 ✓\t完成：ünïcødé 🔔\n"},
      {"semicolons", "", ProgramLine({"send", "--title", "api;tests", "--body", "done; 3;failed"}),
       "api；tests\tdone; 3;failed\n"},
      {"hook cursor stop", "",
       "echo '{\"workspace_roots\":[\"/home/u/proj\"]}' | " +
           ProgramLine({"hook", "cursor", "stop"}),
       "Cursor — proj\t" + kStopBody + "\n"},
      // foot takes an OSC 9 text up to its first ";" as the title.
      {"OSC 9", "[notify]\nprotocol = \"osc9\"\n", ProgramLine({"send", "--body", "hello there"}),
       "hello there\t\n"},
      {"OSC 9 with a semicolon", "[notify]\nprotocol = \"osc9\"\n",
       ProgramLine({"send", "--title", "ignored", "--body", "build;ok"}), "build\tok\n"},
  };
  for (const auto& c : cases) {
    desktop_.WriteConfig(c.config);
    size_t from = desktop_.LogSize();
    desktop_.Open(c.command + "\n");
    EXPECT_EQ(desktop_.LoggedSince(from), c.logged) << c.name << "\n" << desktop_.Diagnostics();
    desktop_.Close();
  }
}

// A tmux server with one client, attached inside foot; the agent's commands
// run in windows of their own, shown or hidden.
class RealTerminalTmuxTest : public RealTerminalTest {
 protected:
  void SetUp() override {
    RealTerminalTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    tmux_ = proc::LookPath("tmux");
    ASSERT_FALSE(tmux_.empty()) << "tmux is not installed";
    harness::WriteFile(desktop_.dir() / "tmux.conf", "");
    desktop_.Open("exec " + ShellQuote(tmux_) + " -S " + ShellQuote(socket_) + " -f " +
                  ShellQuote(desktop_.dir() / "tmux.conf") +
                  " new-session -s hb -n notes 'sleep 600'\n");
    ASSERT_TRUE(harness::Eventually([&] { return !Query("hb", "#{client_tty}").empty(); }))
        << desktop_.Diagnostics();
  }
  void TearDown() override {
    if (!tmux_.empty()) (void)Tmux({"kill-server"});
  }

  harness::RunResult Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-S", socket_});
    return harness::Run({.args = args, .env = {"PATH=/usr/bin:/bin"}, .program = tmux_});
  }
  std::string Query(const std::string& target, const std::string& format) const {
    harness::RunResult r = Tmux({"display-message", "-p", "-t", target, format});
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
  }
  void Passthrough(const std::string& value) const {
    ASSERT_EQ(Tmux({"set", "-g", "allow-passthrough", value}).status, 0);
  }

  // Runs command in a new window named name, in view or not, and waits until
  // tmux has taken in everything that it wrote.
  void RunInWindow(const std::string& name, bool shown, const std::string& command) {
    std::string script = desktop_.dir() / (name + ".sh");
    harness::WriteFile(
        script, command + "\nprintf 'done-%s\\n' " + ShellQuote(name) + "\nexec sleep 600\n");
    ASSERT_EQ(Tmux({"select-window", "-t", "hb:notes"}).status, 0);
    std::vector<std::string> args = {
        "new-window", "-t", "hb:", "-n", name, "sh " + ShellQuote(script)};
    if (!shown) args.insert(args.begin() + 1, "-d");
    ASSERT_EQ(Tmux(args).status, 0);
    ASSERT_TRUE(harness::Eventually([&] {
      harness::RunResult r = Tmux({"capture-pane", "-p", "-t", "hb:" + name});
      return r.out.find("done-" + name) != std::string::npos;
    })) << name;
    EXPECT_EQ(Query("hb", "#{window_name}"), shown ? name : "notes");
  }

  // What reached the log since from, once a notification that is sure to
  // arrive (from the pane in view, passthrough on) has arrived after it: so
  // an empty answer means that nothing before it got through.
  std::string LoggedBeforeSentinel(size_t from) {
    Passthrough("on");
    RunInWindow("sentinel", true,
                "printf '\\033Ptmux;\\033\\033]777;notify;sentinel;end\\007\\033\\\\'");
    const std::string sentinel = "sentinel\tend\n";
    std::string logged = desktop_.LoggedSince(from, sentinel);
    EXPECT_TRUE(logged.ends_with(sentinel)) << logged;
    (void)Tmux({"kill-window", "-t", "hb:sentinel"});
    return logged.ends_with(sentinel) ? logged.substr(0, logged.size() - sentinel.size()) : logged;
  }

  std::string tmux_;
  std::string socket_ = desktop_.dir() / "tmux.sock";
};

TEST_F(RealTerminalTmuxTest, ClientTerminalFromShownAndHiddenWindows) {
  // Written to the client's terminal past tmux: passthrough does not matter.
  for (std::string passthrough : {"off", "on"}) {
    for (bool shown : {true, false}) {
      std::string name = (shown ? "shown-" : "hidden-") + passthrough;
      Passthrough(passthrough);
      size_t from = desktop_.LogSize();
      RunInWindow(name, shown, ProgramLine({"send", "--title", name, "--body", "via client"}));
      EXPECT_EQ(desktop_.LoggedSince(from), name + "\tvia client\n");
      (void)Tmux({"kill-window", "-t", "hb:" + name});
    }
  }
}

TEST_F(RealTerminalTmuxTest, EnvelopeWhenTmuxCannotBeAsked) {
  // With tmux not on PATH there is no client terminal: the sequence goes to
  // the pane in the passthrough envelope, and tmux decides.
  const struct {
    std::string name, passthrough;
    bool shown;
    std::string logged;
  } cases[] = {
      {"shown-off", "off", true, ""},
      {"shown-on", "on", true, "shown-on\tvia envelope\n"},
      // tmux 3.3 forwards passthrough only from a pane in view.
      {"hidden-on", "on", false, ""},
  };
  for (const auto& c : cases) {
    Passthrough(c.passthrough);
    size_t from = desktop_.LogSize();
    RunInWindow(
        c.name, c.shown,
        "PATH=/nonexistent " + ProgramLine({"send", "--title", c.name, "--body", "via envelope"}));
    EXPECT_EQ(LoggedBeforeSentinel(from), c.logged) << c.name;
    (void)Tmux({"kill-window", "-t", "hb:" + c.name});
  }
}

TEST_F(RealTerminalTmuxTest, CursorHookInAHiddenWindowNamesThatWindow) {
  size_t from = desktop_.LogSize();
  RunInWindow("api", false,
              "echo '{\"workspace_roots\":[\"/home/u/proj\"]}' | " +
                  ProgramLine({"hook", "cursor", "stop"}));
  EXPECT_EQ(desktop_.LoggedSince(from), "Cursor — api\t" + kStopBody + "\n");
}

TEST_F(RealTerminalTmuxTest, ClaudeHookDirectInAHiddenWindowNotifies) {
  desktop_.WriteConfig("[notify]\nclaude_in_tmux = \"direct\"\n");
  size_t from = desktop_.LogSize();
  RunInWindow("api", false, "echo '{}' | " + ProgramLine({"hook", "claude", "stop"}));
  EXPECT_EQ(desktop_.LoggedSince(from), "Claude — api\t" + kStopBody + "\n");
}

}  // namespace

namespace {

// Over ssh into a tmux on the other side, from the tmux inside foot: the
// remote tmux's client terminal is ssh's, in a pane of the tmux in foot,
// which forwards the envelope written there from its pane in view, whatever
// the remote window.
TEST_F(RealTerminalTmuxTest, OverSshIntoAnotherTmux) {
  std::filesystem::create_directories(desktop_.dir() / "sshd");
  harness::Sshd sshd(desktop_.dir() / "sshd");
  ASSERT_TRUE(sshd.Start());
  harness::TmuxSocket remote(tmux_, desktop_.dir() / "remote.sock");
  Passthrough("on");
  std::string remote_tmux =
      harness::ShellLine(remote.Command({"new-session", "-s", "r", "-n", "main", "sleep 600"}));
  ASSERT_EQ(
      Tmux({"new-window", "-t", "hb:", "-n", "ssh", harness::ShellLine(sshd.Ssh(remote_tmux))})
          .status,
      0);
  ASSERT_TRUE(harness::Eventually([&] { return !remote.Query("#{client_tty}", "r").empty(); }))
      << desktop_.Diagnostics();
  for (bool shown : {true, false}) {
    std::string name = shown ? "remote-shown" : "remote-hidden";
    std::string script = desktop_.dir() / (name + ".sh");
    harness::WriteFile(script, "export HOME=" + ShellQuote(desktop_.home()) +
                                   " PATH=/usr/bin:/bin\n" +
                                   ProgramLine({"send", "--title", name, "--body", "over ssh"}) +
                                   "\nexec sleep 600\n");
    size_t from = desktop_.LogSize();
    ASSERT_EQ(remote.Tmux({"select-window", "-t", "r:main"}).status, 0);
    std::vector<std::string> args = {
        "new-window", "-t", "r:", "-n", name, "sh " + ShellQuote(script)};
    if (!shown) args.insert(args.begin() + 1, "-d");
    ASSERT_EQ(remote.Tmux(args).status, 0);
    EXPECT_EQ(desktop_.LoggedSince(from), name + "\tover ssh\n") << desktop_.Diagnostics();
  }
}

}  // namespace
