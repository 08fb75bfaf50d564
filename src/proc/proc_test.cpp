#include "proc/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "test_support.h"

namespace proc {
namespace {

// Runs the tests with PATH pointing at one directory of scripts.
class RunnerTest : public ::testing::Test {
 protected:
  // A shell script that finds the system's tools, whatever PATH the test sets.
  void Script(const std::string& name, const std::string& body) {
    harness::WriteFile(dir_ / name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n", 0755);
  }
  harness::TempDir dir_;
  harness::ScopedEnv path_{"PATH", dir_.path()};
};

TEST_F(RunnerTest, CollectsStdoutOnlyAndPassesArguments) {
  Script("tool",
         "printf '%s|' \"$@\"; printf 'noise' >&2; if read line; then printf 'stdin had data'; fi");
  error::Result<std::string> r = SystemRunner().Output({"tool", "display-message", "-p", "#{a b}"});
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
    error::Result<std::string> r = SystemRunner().Output({c.program});
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_FALSE(r.ok());
  }
}

// Signals the parent ignores: an ignored SIGCHLD would have the system reap
// the child and lose its status; the program itself ignores SIGPIPE, and an
// ignored signal stays ignored across exec, where a shell cannot take it back.
TEST_F(RunnerTest, SignalsIgnoredByTheParent) {
  Script("fails", "printf 'partial'; exit 3");
  Script("pipe", "kill -PIPE $$; exit 0");
  const struct {
    int signal;
    const char* program;
    std::string want;
  } cases[] = {
      {SIGCHLD, "fails", "exit status 3"},
      {SIGPIPE, "pipe", "signal: broken pipe"},
  };
  for (const auto& c : cases) {
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(c.signal, &ignore, &saved), 0);
    error::Result<std::string> r = SystemRunner().Output({c.program});
    sigaction(c.signal, &saved, nullptr);
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_FALSE(r.ok());
  }
}

// While it waits, the runner holds SIGCHLD off and catches it itself. A
// caller that was started with signals blocked, or that ignores SIGCHLD,
// still sees the run end when the child exits: the child exits a little
// after its last write, a descendant writes into the pipe just before the
// time limit, and a run that missed the exit would wait for that and take it
// too. The child starts with no signal blocked, and the caller's mask and
// handler are as they were afterwards. The shell reads its own mask with
// builtins: while it waits for a command it blocks signals itself.
TEST_F(RunnerTest, SignalStateOfTheCallerIsNeitherInheritedNorChanged) {
  Script("mask",
         "(sleep 0.8; echo late) &\n"
         "while read -r key value; do [ \"$key\" = SigBlk: ] && echo \"$value\"; done "
         "</proc/$$/status\n"
         "exec sleep 0.1");
  const struct {
    bool blocked;
    void (*handler)(int);
    std::string want;
  } cases[] = {
      {false, SIG_DFL, "0000000000000000\n|unblocked|default"},
      {true, SIG_DFL, "0000000000000000\n|blocked|default"},
      {true, SIG_IGN, "0000000000000000\n|blocked|ignored"},
  };
  for (const auto& c : cases) {
    std::string got = harness::InChild([&] {
      sigset_t held;
      sigemptyset(&held);
      if (c.blocked) {
        sigaddset(&held, SIGCHLD);
        sigaddset(&held, SIGTERM);
      }
      sigprocmask(SIG_SETMASK, &held, nullptr);
      signal(SIGCHLD, c.handler);
      error::Result<std::string> r = SystemRunner().Output({"mask"});
      sigset_t after;
      sigprocmask(SIG_SETMASK, nullptr, &after);
      struct sigaction action = {};
      sigaction(SIGCHLD, nullptr, &action);
      const bool same_mask =
          sigismember(&after, SIGCHLD) == c.blocked && sigismember(&after, SIGTERM) == c.blocked;
      return r.value_or(r.error().message()) + "|" +
             (same_mask ? (c.blocked ? "blocked" : "unblocked") : "mask changed") + "|" +
             (action.sa_handler == SIG_IGN   ? "ignored"
              : action.sa_handler == SIG_DFL ? "default"
                                             : "handler changed");
    });
    EXPECT_EQ(got, c.want) << c.blocked;
  }
}

// The sleeps are far longer than the time limit: waiting for them would show
// as the wrong result.
// A child printing without end is bounded by the time limit as well.
TEST_F(RunnerTest, ChildStillRunningAfterTheTimeLimitIsKilled) {
  Script("sleeps", "exec sleep 20");
  Script("closes-stdout", "printf 'partial'; exec >&-; exec sleep 20");
  Script("endless", "exec yes");
  for (const char* program : {"sleeps", "closes-stdout", "endless"}) {
    SystemRunner runner(std::chrono::milliseconds(100));
    error::Result<std::string> r = runner.Output({program});
    EXPECT_EQ(r.error().message(), "timed out after 100ms") << program;
    EXPECT_FALSE(r.ok()) << program;
  }
}

// The time limit is for all of a runner's runs together: a quick run leaves
// the rest to the next, one that uses it up leaves nothing, and a run after
// that fails at once without its program being started.
TEST_F(RunnerTest, RunsShareOneTimeLimit) {
  const std::string started = dir_ / "started";
  Script("quick", "printf 'ok'");
  Script("sleeps", "exec sleep 20");
  Script("marks", "printf 'x' >> '" + started + "'");
  SystemRunner runner(std::chrono::milliseconds(300));
  EXPECT_EQ(runner.Output({"quick"}).value_or("failed"), "ok");
  EXPECT_EQ(runner.Output({"sleeps"}).error().message(), "timed out after 300ms");
  for (int i = 0; i < 2; ++i) {
    error::Result<std::string> r = runner.Output({"marks"});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "timed out after 300ms");
  }
  EXPECT_FALSE(harness::Exists(started));
  // A program that cannot be found is reported as such, time left or not.
  EXPECT_EQ(runner.Output({"missing"}).error().message(),
            "exec: \"missing\": executable file not found in $PATH");
}

// A descendant that keeps the pipe open does not keep the run going: the run
// ends with the child, taking what the pipe held, and the descendant is still
// running when it returns.
TEST_F(RunnerTest, RunEndsWhenTheChildExitsThoughADescendantHoldsItsStdout) {
  const std::string pid_file = dir_ / "descendant.pid";
  const struct {
    std::string script, want_value, want_err;
  } cases[] = {
      {"printf 'on\\n'; sleep 20 & echo $! > " + pid_file, "on\n", ""},
      {"printf 'on\\n'; sleep 20 & echo $! > " + pid_file + "; exit 4", "", "exit status 4"},
  };
  for (const auto& c : cases) {
    Script("leaves", c.script);
    error::Result<std::string> r = SystemRunner().Output({"leaves"});
    EXPECT_EQ(r.error().message(), c.want_err) << c.script;
    EXPECT_EQ(r.value_or(""), c.want_value) << c.script;
    pid_t descendant = std::stoi(harness::ReadFile(pid_file));
    EXPECT_EQ(kill(descendant, 0), 0) << "the run waited for the descendant";
    kill(descendant, SIGKILL);
  }
}

// Of more than a pipe holds, the first kOutputLimit bytes are the output; the
// rest is read, so the child finishes, and its exit status still decides.
TEST_F(RunnerTest, KeepsTheFirst64KiBOfTheOutput) {
  const struct {
    std::string script;
    size_t want_size;
    std::string want_err;
  } cases[] = {
      {"head -c 300000 /dev/zero | tr '\\0' x", kOutputLimit, ""},
      {"head -c 65535 /dev/zero | tr '\\0' x", 65535, ""},
      {"head -c 65537 /dev/zero | tr '\\0' x", kOutputLimit, ""},
      {"head -c 5000000 /dev/zero | tr '\\0' x; exit 3", 0, "exit status 3"},
  };
  EXPECT_EQ(kOutputLimit, 65536u);
  for (const auto& c : cases) {
    Script("chatty", c.script);
    error::Result<std::string> r = SystemRunner().Output({"chatty"});
    EXPECT_EQ(r.error().message(), c.want_err) << c.script;
    std::string out = r.value_or("");
    EXPECT_EQ(out, std::string(c.want_size, 'x')) << c.script;
  }
}

// Empty, "." and relative entries are passed over; only when nothing but
// such an entry has the program is it refused as relative.
TEST_F(RunnerTest, PathSearchPassesOverRelativeEntries) {
  harness::TempDir work;
  ASSERT_EQ(mkdir((work / "bin").c_str(), 0755), 0);
  for (const std::string& rel : {work / "tool", work / "bin/tool"}) {
    harness::WriteFile(rel, "#!/bin/sh\nprintf relative\n", 0755);
  }
  Script("tool", "printf absolute");
  const std::string abs = dir_.path();
  const struct {
    std::string path, want_value, want_err, want_look;
  } cases[] = {
      {".:" + abs, "absolute", "", abs + "/tool"},
      {":" + abs, "absolute", "", abs + "/tool"},
      {"bin:" + abs, "absolute", "", abs + "/tool"},
      {abs + "::.", "absolute", "", abs + "/tool"},
      {".:/nonexistent", "",
       "exec: \"tool\": cannot run executable found relative to current directory", ""},
      {"/nonexistent:", "",
       "exec: \"tool\": cannot run executable found relative to current directory", ""},
      {"bin", "", "exec: \"tool\": cannot run executable found relative to current directory", ""},
      {"/nonexistent:nothere", "", "exec: \"tool\": executable file not found in $PATH", ""},
      {"", "", "exec: \"tool\": executable file not found in $PATH", ""},
  };
  harness::ScopedCwd cwd(work.path());
  for (const auto& c : cases) {
    path_.Set("PATH", c.path);
    error::Result<std::string> r = SystemRunner().Output({"tool"});
    EXPECT_EQ(r.error().message(), c.want_err) << c.path;
    EXPECT_EQ(r.value_or(""), c.want_value) << c.path;
    EXPECT_EQ(LookPath("tool"), c.want_look) << c.path;
  }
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
