#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "run_binary.h"

namespace {

// Each command that runs tmux must hand it only standard input (the null
// device), standard output (the pipe it reads) and standard error (the null
// device): no descriptor of its own, such as the configuration file, the
// payload or the client terminal, may leak into the child. The stand-in tmux
// replaces itself by find, which lists its open descriptors; whatever the
// test process itself passes down shows up in a direct run of the same
// script, which is the baseline.
class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::WriteFile(
        bin_ / "tmux",
        "#!/bin/sh\nprintf '== %s\\n' \"$*\" >> '" + Log() +
            "'\nexec /usr/bin/find /proc/self/fd -mindepth 1 -printf '%f %l\\n' >> '" + Log() +
            "'\n",
        0755);
  }
  std::string Log() const { return dir_ / "fds.log"; }

  // text with every "/proc/<digits>/" written as "/proc/PID/".
  static std::string WithoutPids(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      const bool proc = text.compare(i, 6, "/proc/") == 0;
      size_t digits = i + 6;
      size_t end = digits;
      while (proc && end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (proc && end > digits && end < text.size() && text[end] == '/') {
        out += "/proc/PID";
        i = end;
      } else {
        out += text[i++];
      }
    }
    return out;
  }

  // The log's listings, one per call, with process ids taken out.
  std::vector<std::string> Listings() {
    std::string text = WithoutPids(harness::ReadFile(Log()));
    std::remove(Log().c_str());
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("== ", 0) == 0) {
        out.push_back(line + "\n");
      } else if (!out.empty()) {
        out.back() += line + "\n";
      }
    }
    return out;
  }

  // What a clean child shows: its three standard streams as harbor-bell sets
  // them up, then the descriptors of the direct run from 3 on.
  std::string Expected(const std::string& query, const std::string& baseline) {
    std::string want = "== " + query + "\n0 /dev/null\n1 " + Log() + "\n2 /dev/null\n";
    std::istringstream in(baseline);
    std::string line;
    std::getline(in, line);  // the direct run's own header
    while (std::getline(in, line)) {
      if (std::stoi(line) >= 3) want += line + "\n";
    }
    return want;
  }

  harness::TempDir dir_, home_, bin_;
};

TEST_F(DescriptorTest, TmuxChildGetsOnlyTheStandardStreams) {
  // A configuration file, so that its loading opens a file before tmux runs.
  mkdir((home_ / ".config").c_str(), 0755);
  mkdir((home_ / ".config/harbor-bell").c_str(), 0755);
  harness::WriteFile(home_ / ".config/harbor-bell/config.toml", "[events]\nstop = true\n");
  harness::RunResult direct = harness::Run({.args = {"direct"}, .program = bin_ / "tmux"});
  ASSERT_EQ(direct.status, 0);
  std::vector<std::string> baseline = Listings();
  ASSERT_EQ(baseline.size(), 1u);

  const struct {
    std::vector<std::string> args;
    std::string stdin_data;
    std::vector<std::string> queries;
  } cases[] = {
      {{"test"}, "", {harness::AskQuery({"client_tty", "client_termname"})}},
      {{"doctor"}, "", {harness::kPassthroughQuery, harness::kClientQuery}},
      {{"send"}, "", {harness::AskQuery({"window_name", "client_tty", "client_termname"})}},
      {{"hook", "claude", "stop"},
       R"({"stop_hook_active":false})",
       {harness::AskQuery({"window_name"})}},
      {{"hook", "cursor", "stop"},
       R"({"workspace_roots":["/p"]})",
       {harness::AskQuery({"window_name", "client_tty", "client_termname"})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    harness::Run(
        {.args = c.args,
         .env = {"HOME=" + home_.path(), "PATH=" + bin_.path(), "TMUX=/tmp/tmux-0/default,1,0"},
         .stdin_data = c.stdin_data});
    std::vector<std::string> want;
    for (const std::string& q : c.queries) want.push_back(Expected(q, baseline[0]));
    EXPECT_EQ(Listings(), want);
  }
}

}  // namespace
