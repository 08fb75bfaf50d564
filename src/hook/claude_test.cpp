#include "hook/claude.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

class NoRunner : public proc::Runner {
 public:
  error::Result<std::string> Output(const std::vector<std::string>&) override {
    ++calls;
    return error::Error("exit status 1");
  }
  int calls = 0;
};

class FailingWriter : public io::Writer {
 public:
  error::Error Write(std::string_view) override {
    return error::Error("write /dev/stdout: broken pipe");
  }
};

class ClaudeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TMUX", "HARBOR_BELL_AGENT", "HARBOR_BELL_EVENT"}) unsetenv(name);
    setenv("HARBOR_BELL_CWD", "/home/u/work", 1);
  }
  void TearDown() override { unsetenv("HARBOR_BELL_CWD"); }
  config::Config cfg_ = config::Default();
  NoRunner runner_;
};

TEST_F(ClaudeTest, RepliesInOneWrite) {
  io::StringReader in(R"({"stop_hook_active":false})");
  io::StringWriter out;
  ASSERT_FALSE(hook::RunClaude(in, cfg_, "stop", out, runner_));
  EXPECT_EQ(out.text(),
            "{\"terminalSequence\":\"\\u001b]777;notify;Claude — work;等待输入\\u0007\"}\n");
  EXPECT_EQ(out.writes(), 1);
  EXPECT_EQ(runner_.calls, 0);
}

TEST_F(ClaudeTest, EmptyRepliesInOneWrite) {
  const struct {
    std::string payload, event;
    size_t consumed;
  } cases[] = {
      {R"({"stop_hook_active":true})", "stop", 25},
      {R"({"stop_hook_active":false})", "idle", 0},
      {R"({"stop_hook_active":false})", "", 0},
  };
  for (const auto& c : cases) {
    io::StringReader in(c.payload);
    io::StringWriter out;
    ASSERT_FALSE(hook::RunClaude(in, cfg_, c.event, out, runner_));
    EXPECT_EQ(out.text(), "{}\n");
    EXPECT_EQ(out.writes(), 1);
    EXPECT_EQ(in.consumed(), c.consumed) << c.event;
  }
}

TEST_F(ClaudeTest, WriteErrorsComeBackUnchanged) {
  for (std::string event : {"stop", "idle"}) {
    io::StringReader in("{}");
    FailingWriter out;
    error::Error err = hook::RunClaude(in, cfg_, event, out, runner_);
    EXPECT_EQ(err.message(), "write /dev/stdout: broken pipe");
  }
}

}  // namespace
