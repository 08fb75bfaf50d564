// End-to-end in real terminal emulators, each turning OSC 777 and OSC 9
// notifications into what a user sees:
// - foot under a headless sway. foot runs the notification command of its
//   configuration with the title and body it parsed; here that command appends
//   both to a log, which stands in for the notification daemon.
// - kitty under Xvfb, with no window manager, so its window never has the
//   focus. kitty hands its notifications to org.freedesktop.Notifications on
//   the session bus: a private dbus-daemon, on which a recorder
//   (notification_recorder.py) owns that name and logs each one. kitty's
//   --dump-commands shows what its parser did with every byte it read, so the
//   test also sees what reached the screen.
// So each log shows what a user would see.
//
// The packages foot, sway, fonts-dejavu-core, kitty, xvfb, dbus-daemon,
// python3-dbus and python3-gi are required, and openssh-server for the cases
// over ssh: without them these tests fail.
// HARBOR_BELL_SKIP_REAL_TERMINAL=1 skips them on purpose.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "proc/proc.h"
#include "program_texts.h"
#include "run_binary.h"

namespace {

using harness::kStopBody;

using harness::Background;
using harness::Eventually;
using harness::ProgramLine;
using harness::ShellQuote;

// A terminal emulator and what it needs to run, in a temporary directory: a
// home with harbor-bell's configuration directory, the services the terminal
// talks to, and a log of the notifications it raised, one "TITLE<TAB>BODY"
// line each.
class Emulator {
 public:
  Emulator() {
    mkdir(home().c_str(), 0755);
    mkdir((home() + "/.config").c_str(), 0755);
    mkdir((home() + "/.config/harbor-bell").c_str(), 0755);
  }
  virtual ~Emulator() {
    // The terminal first, then the services in the reverse order of their start.
    Close();
    while (!services_.empty()) services_.pop_back();
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Starts the services; a failure says what is missing.
  virtual ::testing::AssertionResult Start() = 0;

  // Starts the terminal running sh with the script; it stays open until Close.
  void Open(const std::string& script) {
    harness::WriteFile(dir_ / "term.sh", script + "exec sleep 600\n");
    Close();
    terminal_ = std::make_unique<Background>(TerminalCommand({"/bin/sh", dir_ / "term.sh"}),
                                             TerminalEnv(), Output("terminal"),
                                             dir_ / "terminal.err", /*unprivileged=*/false);
  }
  void Close() { terminal_.reset(); }

  // Waits until the log has grown past from and, when last is given, what
  // was added ends with it; returns what was added.
  std::string LoggedSince(size_t from, const std::string& last = "") const {
    auto added = [&] {
      std::string log = harness::ReadIfThere(NotifyLog());
      return log.size() > from ? log.substr(from) : "";
    };
    Eventually([&] {
      std::string text = added();
      return !text.empty() && text.ends_with(last);
    });
    return added();
  }
  size_t LogSize() const { return harness::ReadIfThere(NotifyLog()).size(); }

  void WriteConfig(const std::string& toml) const {
    harness::WriteFile(home() + "/.config/harbor-bell/config.toml", toml);
  }

  // What the terminal and every service wrote.
  std::string Diagnostics() const {
    std::string text;
    for (const std::string& name : names_) {
      text += name + ": " + harness::ReadIfThere(dir_ / (name + ".out")) +
              harness::ReadIfThere(dir_ / (name + ".err")) + "\n";
    }
    return text;
  }
  std::string home() const { return dir_ / "home"; }
  const harness::TempDir& dir() const { return dir_; }

 protected:
  // The terminal's command line around the command it is to run, and its
  // environment.
  virtual std::vector<std::string> TerminalCommand(std::vector<std::string> command) const = 0;
  virtual std::vector<std::string> TerminalEnv() const = 0;

  // Starts a service that runs until the emulator goes; its standard output
  // goes to NAME.out in the directory, standard error to NAME.err.
  void Service(std::vector<std::string> argv, std::vector<std::string> env, const std::string& name,
               bool unprivileged = false) {
    names_.push_back(name);
    services_.push_back(std::make_unique<Background>(std::move(argv), std::move(env), Output(name),
                                                     dir_ / (name + ".err"), unprivileged));
  }
  std::string Output(const std::string& name) const { return dir_ / (name + ".out"); }
  std::string NotifyLog() const { return dir_ / "notify.log"; }

 private:
  harness::TempDir dir_;
  std::vector<std::string> names_ = {"terminal"};
  std::vector<std::unique_ptr<Background>> services_;
  std::unique_ptr<Background> terminal_;
};

::testing::AssertionResult missingPackages(const std::string& packages) {
  return ::testing::AssertionFailure() << "the real-terminal tests need the packages " << packages
                                       << " (or HARBOR_BELL_SKIP_REAL_TERMINAL=1 to skip them)";
}

// foot's release as (major, minor), from "foot version: 1.21.0 +pgo ...";
// (0, 0) when it says something else.
std::pair<int, int> footRelease() {
  harness::RunResult r = harness::Run({.args = {"--version"}, .program = proc::LookPath("foot")});
  int major = 0, minor = 0;
  if (std::sscanf(r.out.c_str(), "foot version: %d.%d", &major, &minor) != 2) return {0, 0};
  return {major, minor};
}

// foot's configuration that runs command with the title and body of each
// notification, also while its window has the focus. foot 1.18 moved both
// settings into [desktop-notifications], and later releases refuse the old
// names in [main].
std::string footConfig(const std::string& command) {
  if (footRelease() >= std::pair{1, 18}) {
    return "[desktop-notifications]\ncommand=" + command +
           " ${title} ${body}\ninhibit-when-focused=no\n";
  }
  return "[main]\nnotify=" + command + " ${title} ${body}\nnotify-focus-inhibit=no\n";
}

// foot on a headless sway; foot's notification command appends to the log.
class Foot : public Emulator {
 public:
  Foot() {
    // The compositor's user must reach its runtime directory and its
    // configuration; nothing else here is its own.
    chmod(dir().path().c_str(), 0711);
    mkdir(runtime_.c_str(), 0700);
    harness::GiveToUnprivileged(runtime_);
    harness::WriteFile(dir() / "sway.conf", "");
    harness::WriteFile(
        dir() / "notify",
        "#!/bin/sh\nprintf '%s\\t%s\\n' \"$1\" \"$2\" >> " + ShellQuote(NotifyLog()) + "\n", 0755);
  }

  ::testing::AssertionResult Start() override {
    std::string sway = proc::LookPath("sway");
    if (sway.empty() || proc::LookPath("foot").empty()) {
      return missingPackages("foot, sway and fonts-dejavu-core");
    }
    harness::WriteFile(dir() / "foot.ini", footConfig(dir() / "notify"));
    Service({sway, "-c", dir() / "sway.conf"},
            {"PATH=/usr/bin:/bin", "HOME=" + runtime_, "XDG_RUNTIME_DIR=" + runtime_,
             "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
            "sway", /*unprivileged=*/true);
    if (!Eventually([&] { return !(display_ = WaylandSocket()).empty(); })) {
      return ::testing::AssertionFailure() << "sway made no socket: " << Diagnostics();
    }
    return ::testing::AssertionSuccess();
  }

 protected:
  std::vector<std::string> TerminalCommand(std::vector<std::string> command) const override {
    command.insert(command.begin(), {proc::LookPath("foot"), "-c", dir() / "foot.ini"});
    return command;
  }
  std::vector<std::string> TerminalEnv() const override {
    return {"PATH=/usr/bin:/bin", "HOME=" + home(), "XDG_RUNTIME_DIR=" + runtime_,
            "WAYLAND_DISPLAY=" + display_};
  }

 private:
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

  std::string runtime_ = dir() / "runtime";
  std::string display_;
};

// kitty on Xvfb, with a private session bus on which the recorder stands in
// for the notification daemon.
class Kitty : public Emulator {
 public:
  Kitty() {
    mkdir(runtime_.c_str(), 0700);
    // Nothing but this bus: no service is started on demand, so only the
    // recorder can answer for the notification daemon.
    harness::WriteFile(dir() / "bus.conf",
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=" +
                           (dir() / "bus") +
                           "</listen>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\"/>\n"
                           "    <allow receive_sender=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n");
  }

  ::testing::AssertionResult Start() override {
    std::string dbus = proc::LookPath("dbus-daemon"), xvfb = proc::LookPath("Xvfb");
    if (dbus.empty() || xvfb.empty() || proc::LookPath("kitty").empty() ||
        !harness::Exists(kPython)) {
      return missingPackages("kitty, xvfb, dbus-daemon, python3-dbus and python3-gi");
    }
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home()};
    // Each one announces on standard output that it is ready: the bus its
    // address, the recorder "ready", Xvfb its display number.
    Service({dbus, "--config-file=" + (dir() / "bus.conf"), "--nofork", "--nopidfile",
             "--print-address=1"},
            env, "dbus-daemon");
    if (!Eventually([&] { return harness::ReadIfThere(Output("dbus-daemon")).ends_with("\n"); })) {
      return ::testing::AssertionFailure() << "no session bus: " << Diagnostics();
    }
    Service({kPython, harness::SourceDir() + "/tests/notification_recorder.py", NotifyLog()},
            {"PATH=/usr/bin:/bin", "HOME=" + home(), "DBUS_SESSION_BUS_ADDRESS=" + bus_},
            "recorder");
    Service({xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}, env,
            "xvfb");
    if (!Eventually([&] {
          return harness::ReadIfThere(Output("recorder")) == "ready\n" &&
                 harness::ReadIfThere(Output("xvfb")).ends_with("\n");
        })) {
      return ::testing::AssertionFailure() << "no recorder or no X server: " << Diagnostics();
    }
    std::string display = harness::ReadIfThere(Output("xvfb"));
    display_ = ":" + display.substr(0, display.size() - 1);
    return ::testing::AssertionSuccess();
  }

  // The text kitty drew, with a line feed for each line feed it took and each
  // other command it performed on the screen in angle brackets; carriage
  // returns and notifications are left out. Colours, for one, show as
  // <select_graphic_rendition …>.
  std::string Screen() const {
    std::string screen;
    std::istringstream dump(harness::ReadIfThere(Output("terminal")));
    for (std::string line; std::getline(dump, line);) {
      if (line.starts_with("draw ")) {
        screen += line.substr(5);
      } else if (line == "screen_linefeed") {
        screen += "\n";
      } else if (line != "screen_carriage_return" && !line.starts_with("desktop_notify ")) {
        screen += "<" + line + ">";
      }
    }
    return screen;
  }

 protected:
  std::vector<std::string> TerminalCommand(std::vector<std::string> command) const override {
    // --dump-commands writes each command of kitty's parser to standard
    // output, where Screen finds them.
    command.insert(command.begin(),
                   {proc::LookPath("kitty"), "--config", "NONE", "--dump-commands"});
    return command;
  }
  std::vector<std::string> TerminalEnv() const override {
    // kitty writes its dump with Python's print, which would hold it back
    // in a buffer.
    return {"PATH=/usr/bin:/bin",
            "HOME=" + home(),
            "XDG_RUNTIME_DIR=" + runtime_,
            "DISPLAY=" + display_,
            "DBUS_SESSION_BUS_ADDRESS=" + bus_,
            "PYTHONUNBUFFERED=1"};
  }

 private:
  // Debian's interpreter, the one that python3-dbus and python3-gi serve.
  static constexpr char kPython[] = "/usr/bin/python3";

  std::string runtime_ = dir() / "runtime";
  std::string bus_ = "unix:path=" + (dir() / "bus");
  std::string display_;
};

class RealTerminalTest : public ::testing::Test {
 protected:
  explicit RealTerminalTest(std::unique_ptr<Emulator> desktop) : desktop_(std::move(desktop)) {}

  void SetUp() override {
    const char* skip = getenv("HARBOR_BELL_SKIP_REAL_TERMINAL");
    if (skip && std::string(skip) == "1") GTEST_SKIP() << "HARBOR_BELL_SKIP_REAL_TERMINAL=1";
    ASSERT_TRUE(desktop_->Start());
  }

  std::unique_ptr<Emulator> desktop_;
};

class FootTest : public RealTerminalTest {
 protected:
  FootTest() : RealTerminalTest(std::make_unique<Foot>()) {}
};

TEST_F(FootTest, NotificationsWrittenToTheTerminal) {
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
    desktop_->WriteConfig(c.config);
    size_t from = desktop_->LogSize();
    desktop_->Open(c.command + "\n");
    EXPECT_EQ(desktop_->LoggedSince(from), c.logged) << c.name << "\n" << desktop_->Diagnostics();
    desktop_->Close();
  }
}

class KittyTest : public RealTerminalTest {
 protected:
  KittyTest() : RealTerminalTest(std::make_unique<Kitty>()) {}
  std::string Screen() const { return static_cast<const Kitty&>(*desktop_).Screen(); }
};

// One kitty runs every case, each between two lines on the screen and
// followed by a notification of its own, so that what each case showed and
// drew is told apart, and an absence is known once that notification came.
TEST_F(KittyTest, NotificationsAndTheScreen) {
  std::string ten_kb;
  while (ten_kb.size() < 10240) ten_kb += "0123456789";
  const struct {
    std::string name, config, command, logged;
  } cases[] = {
      {"test", "", ProgramLine({"test"}), "harbor-bell\t测试通知 — 如果你看到这条，说明配置正确\n"},
      {"semicolons", "", ProgramLine({"send", "--title", "api;tests", "--body", "done; 3;failed"}),
       "api；tests\tdone; 3;failed\n"},
      {"non-ASCII", "",
       ProgramLine({"send", "--title", "Grüße 通知 ✓", "--body", "完成：ünïcødé 🔔"}),
       "Grüße 通知 ✓\t完成：ünïcødé 🔔\n"},
      // Cut so that the whole sequence takes 1024 bytes, and none of it
      // spills onto the screen.
      {"10 KB body", "", ProgramLine({"send", "--title", "10 KB", "--body", ten_kb}),
       "10 KB\t" + ten_kb.substr(0, 1001) + "…\n"},
      // A control byte can neither end the sequence early nor act on the
      // terminal: the line after it is not red.
      {"control bytes", "",
       ProgramLine({"send", "--title", "tab\there\a", "--body", "esc\x1b[31mred\nnext"}),
       "tab here?\tesc?[31mred next\n"},
      // kitty takes all of an OSC 9 text as the title.
      {"OSC 9", "[notify]\nprotocol = \"osc9\"\n", ProgramLine({"send", "--body", "build;ok"}),
       "build;ok\t\n"},
  };
  auto sentinel = [](size_t i) { return "sentinel\t" + std::to_string(i) + "\n"; };
  std::string script, screen;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string n = std::to_string(i), home = desktop_->home();
    if (!cases[i].config.empty()) {
      home = desktop_->dir() / ("home-" + n);
      std::filesystem::create_directories(home + "/.config/harbor-bell");
      harness::WriteFile(home + "/.config/harbor-bell/config.toml", cases[i].config);
    }
    script += "printf 'begin-" + n + "\\n'\nHOME=" + ShellQuote(home) + " " + cases[i].command +
              "\nprintf 'end-" + n + "\\n\\033]777;notify;sentinel;" + n + "\\007'\n";
    screen += "begin-" + n + "\nend-" + n + "\n";
  }
  desktop_->Open(script);

  std::string logged = desktop_->LoggedSince(0, sentinel(std::size(cases) - 1));
  for (size_t i = 0; i < std::size(cases); ++i) {
    size_t end = logged.find(sentinel(i));
    EXPECT_EQ(logged.substr(0, end), cases[i].logged) << cases[i].name;
    logged.erase(0, end == std::string::npos ? end : end + sentinel(i).size());
  }
  // kitty may dump the last lines it drew after the notifications went out.
  Eventually([&] { return Screen().ends_with(screen.substr(screen.rfind("end-"))); });
  EXPECT_EQ(Screen(), screen) << desktop_->Diagnostics();
}

// An emulator for the tests that run in each: its name and how to make one.
struct EmulatorKind {
  const char* name;
  std::unique_ptr<Emulator> (*make)();
};
void PrintTo(const EmulatorKind& kind, std::ostream* out) {
  *out << kind.name;
}

// A tmux server with one client, attached inside the terminal; the agent's
// commands run in windows of their own, shown or hidden.
class RealTerminalTmuxTest : public RealTerminalTest,
                             public ::testing::WithParamInterface<EmulatorKind> {
 protected:
  RealTerminalTmuxTest() : RealTerminalTest(GetParam().make()) {}

  void SetUp() override {
    RealTerminalTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string tmux = proc::LookPath("tmux");
    ASSERT_FALSE(tmux.empty()) << "tmux is not installed";
    tmux_ = std::make_unique<harness::TmuxSocket>(tmux, desktop_->dir() / "tmux.sock");
    desktop_->Open("exec " +
                   harness::ShellLine(
                       tmux_->Command({"new-session", "-s", "hb", "-n", "notes", "sleep 600"})) +
                   "\n");
    ASSERT_TRUE(Eventually([&] { return !Query("hb", "#{client_tty}").empty(); }))
        << desktop_->Diagnostics();
  }
  void TearDown() override { tmux_.reset(); }

  harness::RunResult Tmux(const std::vector<std::string>& args) const { return tmux_->Tmux(args); }
  std::string Query(const std::string& target, const std::string& format) const {
    return tmux_->Query(format, target);
  }
  void Passthrough(const std::string& value) const {
    ASSERT_EQ(Tmux({"set", "-g", "allow-passthrough", value}).status, 0);
  }

  // Runs command in a new window named name, in view or not, and waits until
  // tmux has taken in everything that it wrote.
  void RunInWindow(const std::string& name, bool shown, const std::string& command) {
    std::string script = desktop_->dir() / (name + ".sh");
    harness::WriteFile(
        script, command + "\nprintf 'done-%s\\n' " + ShellQuote(name) + "\nexec sleep 600\n");
    ASSERT_EQ(Tmux({"select-window", "-t", "hb:notes"}).status, 0);
    std::vector<std::string> args = {
        "new-window", "-t", "hb:", "-n", name, "sh " + ShellQuote(script)};
    if (!shown) args.insert(args.begin() + 1, "-d");
    ASSERT_EQ(Tmux(args).status, 0);
    ASSERT_TRUE(Eventually([&] {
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
    std::string logged = desktop_->LoggedSince(from, sentinel);
    EXPECT_TRUE(logged.ends_with(sentinel)) << logged;
    (void)Tmux({"kill-window", "-t", "hb:sentinel"});
    return logged.ends_with(sentinel) ? logged.substr(0, logged.size() - sentinel.size()) : logged;
  }

  std::unique_ptr<harness::TmuxSocket> tmux_;
};

template <class T>
std::unique_ptr<Emulator> make() {
  return std::make_unique<T>();
}

INSTANTIATE_TEST_SUITE_P(Emulators, RealTerminalTmuxTest,
                         ::testing::Values(EmulatorKind{"foot", &make<Foot>},
                                           EmulatorKind{"kitty", &make<Kitty>}),
                         [](const ::testing::TestParamInfo<EmulatorKind>& kind) {
                           return std::string(kind.param.name);
                         });

TEST_P(RealTerminalTmuxTest, ClientTerminalFromShownAndHiddenWindows) {
  // Written to the client's terminal past tmux: passthrough does not matter.
  for (std::string passthrough : {"off", "on"}) {
    for (bool shown : {true, false}) {
      std::string name = (shown ? "shown-" : "hidden-") + passthrough;
      Passthrough(passthrough);
      size_t from = desktop_->LogSize();
      RunInWindow(name, shown, ProgramLine({"send", "--title", name, "--body", "via client"}));
      EXPECT_EQ(desktop_->LoggedSince(from), name + "\tvia client\n");
      (void)Tmux({"kill-window", "-t", "hb:" + name});
    }
  }
}

TEST_P(RealTerminalTmuxTest, EnvelopeWhenTmuxCannotBeAsked) {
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
    size_t from = desktop_->LogSize();
    RunInWindow(
        c.name, c.shown,
        "PATH=/nonexistent " + ProgramLine({"send", "--title", c.name, "--body", "via envelope"}));
    EXPECT_EQ(LoggedBeforeSentinel(from), c.logged) << c.name;
    (void)Tmux({"kill-window", "-t", "hb:" + c.name});
  }
}

TEST_P(RealTerminalTmuxTest, CursorHookInAHiddenWindowNamesThatWindow) {
  size_t from = desktop_->LogSize();
  RunInWindow("api", false,
              "echo '{\"workspace_roots\":[\"/home/u/proj\"]}' | " +
                  ProgramLine({"hook", "cursor", "stop"}));
  EXPECT_EQ(desktop_->LoggedSince(from), "Cursor — api\t" + kStopBody + "\n");
}

TEST_P(RealTerminalTmuxTest, ClaudeHookDirectInAHiddenWindowNotifies) {
  desktop_->WriteConfig("[notify]\nclaude_in_tmux = \"direct\"\n");
  size_t from = desktop_->LogSize();
  RunInWindow("api", false, "echo '{}' | " + ProgramLine({"hook", "claude", "stop"}));
  EXPECT_EQ(desktop_->LoggedSince(from), "Claude — api\t" + kStopBody + "\n");
}

// Over ssh into a tmux on the other side, from the tmux inside the terminal:
// the remote tmux's client terminal is ssh's, in a pane of the tmux in the
// terminal, which forwards the envelope written there from its pane in view,
// whatever the remote window.
TEST_P(RealTerminalTmuxTest, OverSshIntoAnotherTmux) {
  std::filesystem::create_directories(desktop_->dir() / "sshd");
  harness::Sshd sshd(desktop_->dir() / "sshd");
  ASSERT_TRUE(sshd.Start());
  harness::TmuxSocket remote(tmux_->tmux(), desktop_->dir() / "remote.sock");
  Passthrough("on");
  std::string remote_tmux =
      harness::ShellLine(remote.Command({"new-session", "-s", "r", "-n", "main", "sleep 600"}));
  ASSERT_EQ(
      Tmux({"new-window", "-t", "hb:", "-n", "ssh", harness::ShellLine(sshd.Ssh(remote_tmux))})
          .status,
      0);
  ASSERT_TRUE(Eventually([&] { return !remote.Query("#{client_tty}", "r").empty(); }))
      << desktop_->Diagnostics();
  for (bool shown : {true, false}) {
    std::string name = shown ? "remote-shown" : "remote-hidden";
    std::string script = desktop_->dir() / (name + ".sh");
    harness::WriteFile(script, "export HOME=" + ShellQuote(desktop_->home()) +
                                   " PATH=/usr/bin:/bin\n" +
                                   ProgramLine({"send", "--title", name, "--body", "over ssh"}) +
                                   "\nexec sleep 600\n");
    size_t from = desktop_->LogSize();
    ASSERT_EQ(remote.Tmux({"select-window", "-t", "r:main"}).status, 0);
    std::vector<std::string> args = {
        "new-window", "-t", "r:", "-n", name, "sh " + ShellQuote(script)};
    if (!shown) args.insert(args.begin() + 1, "-d");
    ASSERT_EQ(remote.Tmux(args).status, 0);
    EXPECT_EQ(desktop_->LoggedSince(from), name + "\tover ssh\n") << desktop_->Diagnostics();
  }
}

}  // namespace
