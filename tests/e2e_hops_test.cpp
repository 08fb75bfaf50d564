// End-to-end across the hops people put between an agent and their terminal:
// ssh to a private sshd on 127.0.0.1, a tmux on either side, and a tmux
// inside a tmux. The terminal outside everything is a pseudo-terminal that
// the test owns and records; every tmux runs on a private socket with no
// configuration, so its panes get its default terminal name.
//
// Where a notification cannot arrive (a tmux outside with passthrough off),
// the run writes a line of text after it along the same way, and the test
// looks for the notification only once that text has reached the terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "proc/proc.h"
#include "program_texts.h"
#include "run_binary.h"
#include "text/text.h"

namespace {

using harness::kStopBody;
using harness::Osc777;
using harness::ProgramLine;
using harness::ShellLine;
using harness::ShellQuote;

enum class Kind { Send, Cursor, Claude };

std::string kindName(Kind kind) {
  switch (kind) {
    case Kind::Send:
      return "send";
    case Kind::Cursor:
      return "cursor";
    case Kind::Claude:
      return "claude";
  }
  return "";
}

// Where the line of text after a notification goes: the run's standard
// output, or the client terminal of the tmux the run is in.
const std::string kToStdout = "/dev/stdout";
const std::string kToClientTerminal = "\"$(tmux display-message -p '#{client_tty}')\"";

// The terminal's default name, as the terminal outside everything gives it.
const std::vector<std::string> kTerminalEnv = {"PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                               "SHELL=/bin/sh"};

class HopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmux_.empty()) << "tmux is not installed";
    std::filesystem::create_directories(home_ + "/.config/harbor-bell");
    harness::WriteFile(home_ + "/.config/harbor-bell/config.toml",
                       "[notify]\nclaude_in_tmux = \"direct\"\n");
    std::filesystem::create_directories(dir_ / "sshd");
    ASSERT_TRUE(sshd_.Start());
  }

  std::unique_ptr<harness::TmuxSocket> NewTmux(const std::string& name) {
    return std::make_unique<harness::TmuxSocket>(tmux_, dir_ / (name + ".sock"));
  }

  // Starts a tmux client for session on the terminal, through command (the
  // terminal itself, ssh, or a pane of another tmux); waits until tmux
  // reports that client.
  static ::testing::AssertionResult Attached(const harness::TmuxSocket& tmux,
                                             const std::string& session) {
    if (harness::Eventually([&] { return !tmux.Query("#{client_tty}", session).empty(); })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no client attached to " << session;
  }
  static std::vector<std::string> NewSession(const harness::TmuxSocket& tmux,
                                             const std::string& session) {
    return tmux.Command({"new-session", "-s", session, "-n", "main", "sleep 600"});
  }

  // One notification, raised from a script named name; inside tmux the
  // script runs in a window of that name, which the title shows. Outside
  // tmux the Cursor hook's title shows the workspace root's last element.
  struct Notification {
    Kind kind;
    std::string name;
    bool in_tmux;
    std::string script;  // path
    std::string seq;     // what the terminal outside everything receives
    std::string reply;   // Claude Code's hook: the file its reply goes to
  };

  // before: shell words to put before the command line of harbor-bell.
  Notification Prepare(Kind kind, const std::string& name, bool in_tmux, const std::string& text_to,
                       const std::string& before = "") {
    Notification n{.kind = kind, .name = name, .in_tmux = in_tmux};
    std::string command;
    switch (kind) {
      case Kind::Send:
        command = before + ProgramLine({"send", "--title", name, "--body", "over hops"});
        n.seq = Osc777(name, "over hops");
        break;
      case Kind::Cursor:
        command = "printf '%s' " + ShellQuote(R"({"workspace_roots":["/tmp/proj"]})") + " | " +
                  ProgramLine({"hook", "cursor", "stop"});
        n.seq = Osc777("Cursor — " + (in_tmux ? name : std::string("proj")), kStopBody);
        break;
      case Kind::Claude:
        n.reply = dir_ / (name + ".reply");
        command = "printf '{}' | " + ProgramLine({"hook", "claude", "stop"}) + " > " +
                  ShellQuote(n.reply);
        n.seq = Osc777("Claude — " + name, kStopBody);
        break;
    }
    n.script = dir_ / (name + ".sh");
    harness::WriteFile(n.script, "export HOME=" + ShellQuote(home_) +
                                     " PATH=/usr/bin:/bin\ncd /\n" + command +
                                     "\nprintf '\\r\\033[K%s\\r\\n' " + ShellQuote(EndOf(n)) +
                                     " > " + text_to + "\nexec sleep 600\n");
    return n;
  }

  static std::string EndOf(const Notification& n) { return "hb-end-" + n.name; }

  // Runs the script in a new window of session, in view or not.
  static void RunInWindow(const harness::TmuxSocket& tmux, const std::string& session,
                          const Notification& n, bool shown) {
    ASSERT_EQ(tmux.Tmux({"select-window", "-t", session + ":main"}).status, 0);
    std::vector<std::string> args = {"new-window", "-t",   session + ":",
                                     "-n",         n.name, "sh " + ShellQuote(n.script)};
    if (!shown) args.insert(args.begin() + 1, "-d");
    ASSERT_EQ(tmux.Tmux(args).status, 0);
    EXPECT_EQ(tmux.Query("#{window_name}", session), shown ? n.name : "main");
  }

  // The notification reached the terminal after from; or, when it cannot,
  // the text written after it did and the notification did not.
  void ExpectDelivery(harness::Pty& terminal, size_t from, const Notification& n, bool arrives) {
    SCOPED_TRACE(n.name);
    if (arrives) {
      EXPECT_TRUE(terminal.Receives(n.seq, from)) << text::Quote(terminal.Screen().substr(from));
    } else {
      ASSERT_TRUE(terminal.Receives(EndOf(n), from)) << text::Quote(terminal.Screen().substr(from));
      EXPECT_EQ(terminal.Screen().find("777;notify", from), std::string::npos)
          << text::Quote(terminal.Screen().substr(from));
    }
    if (n.kind == Kind::Claude) {
      ASSERT_TRUE(harness::Eventually([&] { return harness::Exists(n.reply); }));
      // Inside tmux the hook wrote the client terminal itself.
      EXPECT_TRUE(harness::Eventually([&] {
        std::string reply = harness::ReadFile(n.reply);
        return n.in_tmux ? reply == "{}\n" : reply.starts_with("{\"terminalSequence\":");
      })) << harness::ReadFile(n.reply);
    }
  }

  // No pane of the servers shows what was meant for the terminal.
  static void ExpectNothingShown(const std::vector<const harness::TmuxSocket*>& servers) {
    for (const harness::TmuxSocket* tmux : servers) {
      std::string shown = tmux->AllPanes();
      EXPECT_EQ(shown.find("tmux;"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("777;notify"), std::string::npos) << shown;
    }
  }

  std::string SshLine(const std::string& remote_command) const {
    return ShellLine(sshd_.Ssh(remote_command));
  }

  harness::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string tmux_ = proc::LookPath("tmux");
  harness::Sshd sshd_{dir_ / "sshd"};
};

const Kind kAllKinds[] = {Kind::Send, Kind::Cursor, Kind::Claude};
const Kind kDelivering[] = {Kind::Send, Kind::Cursor};

// Terminal, ssh, a shell: the sequence goes out bare on standard output.
TEST_F(HopsTest, TerminalSshShell) {
  for (Kind kind : kDelivering) {
    Notification n = Prepare(kind, "one-" + kindName(kind), false, kToStdout);
    harness::Pty terminal;
    ASSERT_TRUE(terminal.Start(sshd_.Ssh("sh " + ShellQuote(n.script)), kTerminalEnv));
    ExpectDelivery(terminal, 0, n, true);
    EXPECT_EQ(terminal.Screen().find("tmux;"), std::string::npos);
  }
}

// Terminal, ssh, tmux: the tmux client's terminal is ssh's, and the
// sequence written there goes straight out, from a window in view or not.
TEST_F(HopsTest, TerminalSshTmux) {
  auto remote = NewTmux("remote");
  harness::Pty terminal;
  ASSERT_TRUE(terminal.Start(sshd_.Ssh(ShellLine(NewSession(*remote, "r"))), kTerminalEnv));
  ASSERT_TRUE(Attached(*remote, "r"));
  for (bool shown : {true, false}) {
    for (Kind kind : kAllKinds) {
      std::string name = "two-" + kindName(kind) + (shown ? "-shown" : "-hidden");
      Notification n = Prepare(kind, name, true, kToClientTerminal);
      size_t from = terminal.Screen().size();
      RunInWindow(*remote, "r", n, shown);
      ExpectDelivery(terminal, from, n, true);
      ExpectNothingShown({remote.get()});
      (void)remote->Tmux({"kill-window", "-t", "r:" + name});
    }
  }
}

// tmux, ssh, a shell: the shell's TERM names the tmux outside, so the
// sequence goes out in an envelope for it, which it forwards only with
// passthrough on.
TEST_F(HopsTest, TmuxSshShell) {
  auto local = NewTmux("local");
  harness::Pty terminal;
  ASSERT_TRUE(terminal.Start(NewSession(*local, "l"), kTerminalEnv));
  ASSERT_TRUE(Attached(*local, "l"));
  for (std::string passthrough : {"off", "on"}) {
    ASSERT_EQ(local->Tmux({"set", "-g", "allow-passthrough", passthrough}).status, 0);
    for (Kind kind : kDelivering) {
      std::string name = "three-" + kindName(kind) + "-" + passthrough;
      Notification n = Prepare(kind, name, false, kToStdout);
      size_t from = terminal.Screen().size();
      ASSERT_EQ(
          local->Tmux({"new-window", "-t", "l:", "-n", name, SshLine("sh " + ShellQuote(n.script))})
              .status,
          0);
      ExpectDelivery(terminal, from, n, passthrough == "on");
      ExpectNothingShown({local.get()});
      (void)local->Tmux({"kill-window", "-t", "l:" + name});
    }
  }
}

// With a tmux inside a tmux (over ssh or not), the inner tmux's client
// terminal is a pane of the outer one, whose terminal name tells: what is
// written there carries one envelope, which the outer tmux forwards with
// passthrough on from its pane in view, whatever the inner window.
class NestedTmuxTest : public HopsTest {
 protected:
  // Starts the inner tmux through hop_command in a window of the outer one.
  void Nest(const std::string& hop_command) {
    ASSERT_TRUE(terminal_.Start(NewSession(*local_, "l"), kTerminalEnv));
    ASSERT_TRUE(Attached(*local_, "l")) << text::Quote(terminal_.Screen());
    ASSERT_EQ(local_->Tmux({"new-window", "-t", "l:", "-n", "hop", hop_command}).status, 0);
    ASSERT_TRUE(Attached(*inner_, "i"));
  }

  void ExpectEveryCombination(const std::string& prefix) {
    for (std::string passthrough : {"off", "on"}) {
      ASSERT_EQ(local_->Tmux({"set", "-g", "allow-passthrough", passthrough}).status, 0);
      for (bool shown : {true, false}) {
        for (Kind kind : kAllKinds) {
          std::string name =
              prefix + kindName(kind) + "-" + passthrough + (shown ? "-shown" : "-hidden");
          Notification n = Prepare(kind, name, true, kToClientTerminal);
          size_t from = terminal_.Screen().size();
          RunInWindow(*inner_, "i", n, shown);
          ExpectDelivery(terminal_, from, n, passthrough == "on");
          ExpectNothingShown({local_.get(), inner_.get()});
          (void)inner_->Tmux({"kill-window", "-t", "i:" + name});
        }
      }
    }
  }

  std::unique_ptr<harness::TmuxSocket> local_ = NewTmux("local");
  std::unique_ptr<harness::TmuxSocket> inner_ = NewTmux("inner");
  harness::Pty terminal_;
};

TEST_F(NestedTmuxTest, TmuxSshTmux) {
  Nest(SshLine(ShellLine(NewSession(*inner_, "i"))));
  ExpectEveryCombination("four-");
}

TEST_F(NestedTmuxTest, TmuxInTmux) {
  Nest("env -u TMUX " + ShellLine(NewSession(*inner_, "i")));
  ExpectEveryCombination("five-");
}

// With no client terminal to write (tmux is not on PATH), the sequence goes
// to standard output in two envelopes: the inner tmux forwards the outer
// one, and the outer tmux the sequence.
TEST_F(NestedTmuxTest, TwoEnvelopesThroughBothTmuxes) {
  Nest("env -u TMUX " + ShellLine(NewSession(*inner_, "i")));
  harness::WriteFile(home_ + "/.config/harbor-bell/config.toml",
                     "[notify]\nouter_tmux = \"always\"\n");
  ASSERT_EQ(local_->Tmux({"set", "-g", "allow-passthrough", "on"}).status, 0);
  ASSERT_EQ(inner_->Tmux({"set", "-g", "allow-passthrough", "on"}).status, 0);
  Notification n = Prepare(Kind::Send, "two-envelopes", true, kToStdout, "PATH=/nonexistent ");
  size_t from = terminal_.Screen().size();
  RunInWindow(*inner_, "i", n, true);
  ExpectDelivery(terminal_, from, n, true);
  ExpectNothingShown({local_.get(), inner_.get()});
}

}  // namespace
