// The terminal bell in a real xterm: under Xvfb, with no window manager, so
// its window never has the focus, and with XTerm*bellIsUrgent set, a bell
// makes xterm set the urgency hint in its window's WM_HINTS, which xprop
// shows. A notification with bell = true must set it; with the bell off it
// must not.
//
// The packages xterm, xvfb and x11-utils are required: without them this test
// fails. HARBOR_BELL_SKIP_REAL_TERMINAL=1 skips it on purpose.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "proc/proc.h"
#include "run_binary.h"

namespace {

// The line of a complete file, without its line feed; empty until the line
// feed is there.
std::string lineOf(const std::string& path) {
  std::string text = harness::ReadIfThere(path);
  if (!text.ends_with("\n")) return "";
  text.pop_back();
  return text;
}

class XtermBellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* skip = getenv("HARBOR_BELL_SKIP_REAL_TERMINAL");
    if (skip && std::string(skip) == "1") GTEST_SKIP() << "HARBOR_BELL_SKIP_REAL_TERMINAL=1";
    const std::string xvfb = proc::LookPath("Xvfb"), xterm = proc::LookPath("xterm");
    ASSERT_FALSE(xvfb.empty() || xterm.empty() || proc::LookPath("xprop").empty())
        << "the bell test needs the packages xterm, xvfb and x11-utils (or "
           "HARBOR_BELL_SKIP_REAL_TERMINAL=1 to skip it)";
    std::filesystem::create_directories(home() + "/.config/harbor-bell");
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home()};
    // Xvfb writes the display number it took once it is ready.
    services_.push_back(std::make_unique<harness::Background>(
        std::vector<std::string>{xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                 "640x480x24"},
        env, dir_ / "xvfb.out", dir_ / "xvfb.err"));
    ASSERT_TRUE(harness::Eventually([&] { return !lineOf(dir_ / "xvfb.out").empty(); }))
        << harness::ReadIfThere(dir_ / "xvfb.err");
    display_ = std::string(":").append(lineOf(dir_ / "xvfb.out"));
    // The shell in xterm tells its window and its terminal, then waits.
    std::string script = "echo \"$WINDOWID\" > ";
    script.append(harness::ShellQuote(dir_ / "window"))
        .append("; tty > ")
        .append(harness::ShellQuote(dir_ / "tty"))
        .append("; exec sleep 600");
    services_.push_back(std::make_unique<harness::Background>(
        std::vector<std::string>{xterm, "-xrm", "XTerm*bellIsUrgent: true", "-e", "/bin/sh", "-c",
                                 script},
        std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home(), "DISPLAY=" + display_},
        dir_ / "xterm.out", dir_ / "xterm.err"));
    ASSERT_TRUE(harness::Eventually([&] {
      return !lineOf(dir_ / "window").empty() && !lineOf(dir_ / "tty").empty();
    })) << harness::ReadIfThere(dir_ / "xterm.err");
    window_ = lineOf(dir_ / "window");
    terminal_ = open(lineOf(dir_ / "tty").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal_, 0);
    // Raw, so that xterm's answers to the test's requests can be read as
    // they come.
    termios raw;
    ASSERT_EQ(tcgetattr(terminal_, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal_, TCSANOW, &raw), 0);
  }

  void TearDown() override {
    if (terminal_ >= 0) close(terminal_);
    while (!services_.empty()) services_.pop_back();
  }

  // Runs send in xterm's terminal, as a shell there would, with the bell on
  // or off.
  void Notify(bool bell) {
    harness::WriteFile(home() + "/.config/harbor-bell/config.toml",
                       std::string("[notify]\nbell = ") + (bell ? "true" : "false") + "\n");
    harness::RunResult r = harness::Run({.args = {"send", "--title", "t", "--body", "b"},
                                         .env = {"HOME=" + home(), "PATH=/usr/bin:/bin"},
                                         .stdout_fd = terminal_});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }

  // Asks xterm for its primary device attributes and waits for the answer:
  // xterm handles its input in order, so everything written before has been
  // handled then.
  ::testing::AssertionResult Settled() {
    const std::string request = "\x1b[c";
    if (write(terminal_, request.data(), request.size()) != ssize_t(request.size())) {
      return ::testing::AssertionFailure() << "cannot write to xterm";
    }
    std::string answer;
    while (!answer.ends_with("c")) {
      pollfd in{terminal_, POLLIN, 0};
      char buf[64];
      ssize_t n = poll(&in, 1, 30000) == 1 ? read(terminal_, buf, sizeof buf) : -1;
      if (n <= 0) return ::testing::AssertionFailure() << "xterm did not answer: " << answer;
      answer.append(buf, size_t(n));
    }
    return ::testing::AssertionSuccess();
  }

  std::string Hints() const {
    return harness::Run({.args = {"-id", window_, "WM_HINTS"},
                         .env = {"DISPLAY=" + display_},
                         .program = proc::LookPath("xprop")})
        .out;
  }

  std::string home() const { return dir_ / "home"; }

  harness::TempDir dir_;
  std::vector<std::unique_ptr<harness::Background>> services_;
  std::string display_, window_;
  int terminal_ = -1;
};

TEST_F(XtermBellTest, UrgencyHintOnlyWithTheBell) {
  Notify(false);
  ASSERT_TRUE(Settled());
  const std::string calm = Hints();
  ASSERT_TRUE(calm.starts_with("WM_HINTS(WM_HINTS):\n")) << calm;
  EXPECT_EQ(calm.find("urgency"), std::string::npos) << calm;

  Notify(true);
  ASSERT_TRUE(Settled());
  const std::string urgent = calm + "\t\tThe urgency hint bit is set\n";
  EXPECT_TRUE(harness::Eventually([&] { return Hints() == urgent; })) << Hints();
}

}  // namespace
