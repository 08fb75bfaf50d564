#include "tmux/tmux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "fake_runner.h"
#include "test_support.h"

namespace tmux {
namespace {

TEST(WrapPassthroughTest, Envelopes) {
  const std::string seq = "\x1b]9;hi\a";
  EXPECT_EQ(WrapPassthrough(""), "\x1bPtmux;\x1b\x1b\\");
  EXPECT_EQ(WrapPassthrough(seq), "\x1bPtmux;\x1b\x1b]9;hi\a\x1b\\");
  EXPECT_EQ(WrapPassthroughLayers(seq, 0), seq);
  EXPECT_EQ(WrapPassthroughLayers(seq, -3), seq);
  EXPECT_EQ(WrapPassthroughLayers(seq, 1), WrapPassthrough(seq));
  EXPECT_EQ(WrapPassthroughLayers(seq, 2), "\x1bPtmux;\x1b\x1bPtmux;\x1b\x1b]9;hi\a\x1b\\\x1b\\");
}

using harness::FakeRunner;

using Calls = std::vector<std::vector<std::string>>;
const Calls kClientTTYCall = {{"tmux", "display-message", "-p", "#{client_tty}"}};
const Calls kPassthroughCall = {{"tmux", "show-option", "-gv", "allow-passthrough"}};

// Sets TMUX for the test and restores it afterwards.
class TmuxEnvTest : public ::testing::Test {
 protected:
  void SetTmux(const char* value) { env_.Set("TMUX", value); }

 private:
  harness::ScopedEnv env_;
};

TEST_F(TmuxEnvTest, OutsideTmuxNothingRuns) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SetTmux(value);
    EXPECT_FALSE(InTmux());
    FakeRunner runner("/dev/pts/9\n");
    error::Result<std::string> tty = ClientTTY(runner);
    EXPECT_EQ(tty.value(), "");
    EXPECT_TRUE(tty.ok());
    error::Result<std::string> answer = Query({"display-message", "-p", "#{pane_id}"}, runner);
    EXPECT_EQ(answer.value(), "");
    EXPECT_TRUE(answer.ok());
    PassthroughStatus status = AllowPassthroughEnabled(runner);
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.value, "");
    EXPECT_TRUE(status.err.ok());
    EXPECT_EQ(runner.calls, Calls{});
  }
}

TEST_F(TmuxEnvTest, ClientTTY) {
  SetTmux("/tmp/tmux-0/default,1234,0");
  EXPECT_TRUE(InTmux());
  const struct {
    std::string out, err, want_value, want_err;
  } cases[] = {
      {"/dev/pts/3\n", "", "/dev/pts/3", ""},
      {" \t/dev/pts/3\r\n\v\f", "", "/dev/pts/3", ""},
      {"\u00a0/dev/pts/3\u2003", "", "/dev/pts/3", ""},
      {"", "", "", ""},
      {"/dev/pts/3\n", "exit status 1", "", "exit status 1"},
  };
  for (const auto& c : cases) {
    FakeRunner runner(c.out, c.err);
    error::Result<std::string> tty = ClientTTY(runner);
    EXPECT_EQ(tty.value_or(""), c.want_value) << c.out;
    EXPECT_EQ(tty.error() ? tty.error().message() : "", c.want_err) << c.out;
    EXPECT_EQ(runner.calls, kClientTTYCall);
  }
}

TEST_F(TmuxEnvTest, AllowPassthroughEnabled) {
  SetTmux("/tmp/tmux-0/default,1234,0");
  const struct {
    std::string out, err;
    bool want_enabled;
    std::string want_value;
  } cases[] = {
      {"on\n", "", true, "on"},
      {"all", "", true, "all"},
      {"off\n", "", false, "off"},
      {"", "", false, ""},
      {"On\n", "", false, "On"},
      {"ALL", "", false, "ALL"},
      {"on", "signal: killed", false, ""},
  };
  for (const auto& c : cases) {
    FakeRunner runner(c.out, c.err);
    PassthroughStatus status = AllowPassthroughEnabled(runner);
    EXPECT_EQ(status.enabled, c.want_enabled) << c.out;
    EXPECT_EQ(status.value, c.want_value) << c.out;
    EXPECT_EQ(status.err ? status.err.message() : "", c.err) << c.out;
    EXPECT_EQ(runner.calls, kPassthroughCall);
  }
}

}  // namespace
}  // namespace tmux
