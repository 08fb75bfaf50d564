#include "notify/send.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "fake_runner.h"
#include "test_support.h"

namespace notify {
namespace {

const std::string kSeq = "\x1b]777;notify;T；1;B\a";
const std::string kEnvelope = "\x1bPtmux;\x1b" + kSeq + "\x1b\\";
// Two envelopes: the outer one doubles every ESC of the inner.
const std::string kTwoEnvelopes =
    "\x1bPtmux;\x1b\x1bPtmux;\x1b\x1b\x1b\x1b]777;notify;T；1;B\a\x1b\x1b\\\x1b\\";

using harness::FailingWriter;

struct Delivery {
  std::string err, writer, device;
};

// Sends T;1 / B through the options given, with a temp file as the device
// when device is true, and reports what landed where.
class SendTest : public ::testing::Test {
 protected:
  Delivery Deliver(SendOptions options) {
    io::StringWriter writer;
    options.Title = std::string("T;1");
    options.Body = std::string("B");
    options.Writer = &writer;
    error::Error err = Send(options);
    Delivery got{err ? err.message() : "", writer.text(), ""};
    if (harness::Exists(device_)) got.device = harness::ReadFile(device_);
    return got;
  }
  void ExpectDelivery(const Delivery& got, const Delivery& want) {
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.writer, want.writer);
    EXPECT_EQ(got.device, want.device);
  }
  harness::TempDir dir_;
  std::string device_ = dir_ / "tty";
};

TEST_F(SendTest, OutsideTmuxIgnoresDeviceAndLayers) {
  harness::WriteFile(device_, "");
  ExpectDelivery(Deliver({.InTmux = false, .Layers = 3, .ClientTTY = device_}), {"", kSeq, ""});
  ExpectDelivery(Deliver({.Protocol = "osc9"}), {"", "\x1b]9;B\a", ""});
}

TEST_F(SendTest, DeviceThatOpensGetsTheBareSequence) {
  // Existing bytes are overwritten in place, never truncated or appended to.
  harness::WriteFile(device_, std::string(kSeq.size() + 4, '.'));
  ExpectDelivery(Deliver({.InTmux = true, .Layers = 2, .ClientTTY = device_}),
                 {"", "", kSeq + "...."});
}

TEST_F(SendTest, DeviceThatDoesNotOpenFallsBackToOneEnvelope) {
  for (const std::string& tty : {dir_ / "missing", dir_.path()}) {
    ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = tty}), {"", kEnvelope, ""});
  }
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = dir_ / "missing/tty"}), {"", kEnvelope, ""});
}

TEST_F(SendTest, PathHoldingNulFallsBackWithoutTouchingTheFileBeforeIt) {
  harness::WriteFile(device_, "kept");
  for (const std::string& tty : {device_ + std::string("\0", 1), device_ + std::string("\0/x", 3),
                                 std::string("\0", 1) + device_}) {
    ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = tty}), {"", kEnvelope, "kept"});
  }
}

TEST_F(SendTest, LayersBelowOneCountAsOne) {
  const struct {
    long layers;
    std::string want;
  } cases[] = {
      {0, kEnvelope},
      {-5, kEnvelope},
      {1, kEnvelope},
      {2, kTwoEnvelopes},
  };
  for (const auto& c : cases) {
    ExpectDelivery(Deliver({.InTmux = true, .Layers = c.layers}), {"", c.want, ""});
  }
}

// Another tmux outside adds one envelope to whatever is written: the
// client terminal device and standard output outside tmux get one, standard
// output inside tmux two.
TEST_F(SendTest, AnotherTmuxOutsideGetsAnEnvelopeOfItsOwn) {
  harness::WriteFile(device_, "");
  ExpectDelivery(Deliver({.InTmux = false, .ClientTTY = device_, .OuterTmux = true}),
                 {"", kEnvelope, ""});
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = device_, .OuterTmux = true}),
                 {"", "", kEnvelope});
  std::remove(device_.c_str());
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = device_, .OuterTmux = true}),
                 {"", kTwoEnvelopes, ""});
  ExpectDelivery(Deliver({.InTmux = true, .Layers = -1, .OuterTmux = true}),
                 {"", kTwoEnvelopes, ""});
}

TEST(WrapForOuterTmuxTest, TheSettingOrTheTerminalName) {
  harness::ScopedEnv env("TMUX", "/tmp/tmux-0/default,1,0");
  env.Set("STY", nullptr);
  const struct {
    std::string setting, termname;
    bool want;
    std::vector<std::string> asked;
  } cases[] = {
      {"auto", "tmux-256color\n", true, {"#{client_termname}"}},
      {"auto", "xterm-256color\n", false, {"#{client_termname}"}},
      {"", "screen\n", true, {"#{client_termname}"}},
      {"Never", "screen\n", true, {"#{client_termname}"}},
      {"always ", "xterm\n", false, {"#{client_termname}"}},
      {"always", "xterm\n", true, {}},
      {"never", "tmux\n", false, {}},
  };
  for (const auto& c : cases) {
    harness::TmuxAnswers runner({{"#{client_termname}", {c.termname, ""}}});
    EXPECT_EQ(WrapForOuterTmux(c.setting, "/dev/pts/3", runner), c.want) << c.setting;
    EXPECT_EQ(runner.asked, c.asked) << c.setting;
  }
}

TEST_F(SendTest, DeviceWriteErrorIsReturnedWithoutFallback) {
  Delivery got = Deliver({.InTmux = true, .ClientTTY = "/dev/full"});
  ExpectDelivery(got, {"write /dev/full: no space left on device", "", ""});
}

TEST_F(SendTest, WriterErrorIsReturnedUnchanged) {
  FailingWriter writer;
  for (bool in_tmux : {false, true}) {
    error::Error err = Send({.Title = "t", .Writer = &writer, .InTmux = in_tmux});
    EXPECT_EQ(err.message(), "write /dev/stdout: broken pipe");
  }
}

}  // namespace
}  // namespace notify
