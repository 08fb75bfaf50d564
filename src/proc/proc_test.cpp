#include "proc/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include "test_support.h"

namespace proc {
namespace {

// Runs the tests with PATH pointing at one directory of scripts.
class RunnerTest : public ::testing::Test {
 protected:
  void Script(const std::string& name, const std::string& body) {
    harness::WriteFile(dir_ / name, "#!/bin/sh\n" + body + "\n", 0755);
  }
  harness::TempDir dir_;
  harness::ScopedEnv path_{"PATH", dir_.path()};
};

TEST_F(RunnerTest, CollectsStdoutOnlyAndPassesArguments) {
  Script("tool",
         "printf '%s|' \"$@\"; printf 'noise' >&2; if read line; then printf 'stdin had data'; fi");
  error::Result<std::string> r = System().Output({"tool", "display-message", "-p", "#{a b}"});
  EXPECT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r.value(), "display-message|-p|#{a b}|");
}

TEST_F(RunnerTest, FailureTexts) {
  Script("fails", "printf 'partial'; exit 3");
  Script("killed", "kill -9 $$");
  Script("terminated", "kill -15 $$");
  Script("io", "kill -IO $$");
  const struct {
    std::string program, want;
  } cases[] = {
      {"fails", "exit status 3"},
      {"killed", "signal: killed"},
      {"terminated", "signal: terminated"},
      {"io", "signal: I/O possible"},
      {"tmux", "exec: \"tmux\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    error::Result<std::string> r = System().Output({c.program});
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_FALSE(r.ok());
  }
}

// A parent may start the program with SIGCHLD ignored; a failing child must
// still fail.
TEST_F(RunnerTest, FailureTextsWithSIGCHLDIgnoredByTheParent) {
  Script("fails", "printf 'partial'; exit 3");
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
  error::Result<std::string> r = System().Output({"fails"});
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(r.error().message(), "exit status 3");
  EXPECT_FALSE(r.ok());
}

TEST_F(RunnerTest, LookPathSkipsDirectoriesAndNonExecutables) {
  harness::WriteFile(dir_ / "plain", "not executable", 0644);
  EXPECT_EQ(LookPath("plain"), "");
  Script("tool", "true");
  EXPECT_EQ(LookPath("tool"), dir_ / "tool");
  path_.Set("PATH", nullptr);
  EXPECT_EQ(LookPath("tool"), "");
}

}  // namespace
}  // namespace proc
