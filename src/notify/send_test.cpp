#include "notify/send.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// Sends T;1 / B through the options given and reports what landed where:
// on the writer, and on the pseudo-terminal (or in the file at file_).
class SendTest : public ::testing::Test {
 protected:
  Delivery Deliver(SendOptions options) {
    io::StringWriter writer;
    options.Title = std::string("T;1");
    options.Body = std::string("B");
    options.Writer = &writer;
    error::Error err = Send(options);
    return {err ? err.message() : "", writer.text(), pty_.Received()};
  }
  void ExpectDelivery(const Delivery& got, const Delivery& want) {
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.writer, want.writer);
    EXPECT_EQ(got.device, want.device);
  }
  harness::TempDir dir_;
  harness::Pty pty_;
  std::string file_ = dir_ / "tty";
};

TEST_F(SendTest, OutsideTmuxIgnoresDeviceAndLayers) {
  ExpectDelivery(Deliver({.InTmux = false, .Layers = 3, .ClientTTY = pty_.path()}), {"", kSeq, ""});
  ExpectDelivery(Deliver({.Protocol = "osc9"}), {"", "\x1b]9;B\a", ""});
}

TEST_F(SendTest, TerminalGetsTheBareSequence) {
  ExpectDelivery(Deliver({.InTmux = true, .Layers = 2, .ClientTTY = pty_.path()}), {"", "", kSeq});
}

TEST_F(SendTest, PathThatOpensNoTerminalFallsBackToOneEnvelope) {
  for (const std::string& tty : {dir_ / "missing", dir_.path(), dir_ / "missing/tty"}) {
    ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = tty}), {"", kEnvelope, ""});
  }
  // Devices that are no terminal take nothing: /dev/full would fail the
  // write, /dev/null would swallow the notification.
  for (const char* device : {"/dev/null", "/dev/full", "/dev/zero"}) {
    ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = device}), {"", kEnvelope, ""});
  }
}

TEST_F(SendTest, RegularFileIsLeftUntouched) {
  const std::string kept(kSeq.size() + 4, '.');
  harness::WriteFile(file_, kept, 0600);
  struct stat before;
  ASSERT_EQ(stat(file_.c_str(), &before), 0);
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = file_}), {"", kEnvelope, ""});
  struct stat after;
  ASSERT_EQ(stat(file_.c_str(), &after), 0);
  EXPECT_EQ(harness::ReadFile(file_), kept);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Opening a FIFO for writing waits for a reader unless told not to; with a
// reader, it is still no terminal, and the reader gets nothing.
TEST_F(SendTest, FifoIsNoTerminalWithOrWithoutAReader) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = fifo}), {"", kEnvelope, ""});

  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = fifo}), {"", kEnvelope, ""});
  char buf[64];
  EXPECT_EQ(read(reader, buf, sizeof buf), 0);  // the writer came and went, writing nothing
  close(reader);
}

TEST_F(SendTest, PathHoldingNulFallsBackWithoutTouchingTheFileBeforeIt) {
  harness::WriteFile(file_, "kept");
  for (const std::string& tty : {file_ + std::string("\0", 1), file_ + std::string("\0/x", 3),
                                 std::string("\0", 1) + file_}) {
    ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = tty}), {"", kEnvelope, ""});
  }
  EXPECT_EQ(harness::ReadFile(file_), "kept");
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
  ExpectDelivery(Deliver({.InTmux = false, .ClientTTY = pty_.path(), .OuterTmux = true}),
                 {"", kEnvelope, ""});
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = pty_.path(), .OuterTmux = true}),
                 {"", "", kEnvelope});
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = dir_ / "missing", .OuterTmux = true}),
                 {"", kTwoEnvelopes, ""});
  ExpectDelivery(Deliver({.InTmux = true, .Layers = -1, .OuterTmux = true}),
                 {"", kTwoEnvelopes, ""});
}

// The bell is one BEL after the notification, never inside the sequence or
// an envelope: outside tmux on the writer after what it gets, inside tmux
// on the agent's own pane terminal, wherever the notification went. A pane
// terminal that opens no terminal is passed over silently.
TEST_F(SendTest, BellRingsAfterTheNotification) {
  harness::Pty pane;
  const std::string bell = "\a";
  const struct {
    std::string name;
    SendOptions options;
    Delivery want;
    std::string pane;
  } cases[] = {
      {"outside tmux", {.Bell = true, .PaneTTY = pane.path()}, {"", kSeq + bell, ""}, ""},
      {"outside tmux, tmux outside",
       {.OuterTmux = true, .Bell = true},
       {"", kEnvelope + bell, ""},
       ""},
      {"client terminal",
       {.InTmux = true, .ClientTTY = pty_.path(), .Bell = true, .PaneTTY = pane.path()},
       {"", "", kSeq},
       bell},
      {"envelope",
       {.InTmux = true, .Bell = true, .PaneTTY = pane.path()},
       {"", kEnvelope, ""},
       bell},
      {"client terminal, tmux outside",
       {.InTmux = true,
        .ClientTTY = pty_.path(),
        .OuterTmux = true,
        .Bell = true,
        .PaneTTY = pane.path()},
       {"", "", kEnvelope},
       bell},
      {"no pane terminal",
       {.InTmux = true, .ClientTTY = pty_.path(), .Bell = true},
       {"", "", kSeq},
       ""},
      {"pane terminal missing",
       {.InTmux = true, .ClientTTY = pty_.path(), .Bell = true, .PaneTTY = dir_ / "missing"},
       {"", "", kSeq},
       ""},
      {"pane terminal no terminal",
       {.InTmux = true, .ClientTTY = pty_.path(), .Bell = true, .PaneTTY = "/dev/null"},
       {"", "", kSeq},
       ""},
      {"bell off",
       {.InTmux = true, .ClientTTY = pty_.path(), .PaneTTY = pane.path()},
       {"", "", kSeq},
       ""},
      {"bell off outside tmux", {.PaneTTY = pane.path()}, {"", kSeq, ""}, ""},
  };
  for (const auto& c : cases) {
    ExpectDelivery(Deliver(c.options), c.want);
    EXPECT_EQ(pane.Received(), c.pane) << c.name;
  }
  // A pane terminal that takes nothing costs the write's time limit and is
  // given up on silently: the notification has gone.
  pane.Fill();
  ExpectDelivery(
      Deliver({.InTmux = true, .ClientTTY = pty_.path(), .Bell = true, .PaneTTY = pane.path()}),
      {"", "", kSeq});
  // A notification whose write fails rings no bell.
  harness::Pty client, other_pane;
  client.Fill(10);
  io::StringWriter writer;
  error::Error err = Send({.Title = "T;1",
                           .Body = "B",
                           .Writer = &writer,
                           .InTmux = true,
                           .ClientTTY = client.path(),
                           .Bell = true,
                           .PaneTTY = other_pane.path()});
  EXPECT_EQ(err.message(), "write " + client.path() + ": timed out after 200ms");
  EXPECT_EQ(client.Received(), kSeq.substr(0, 10));
  EXPECT_EQ(other_pane.Received(), "");
  EXPECT_EQ(writer.text(), "");
}

TEST(WrapForOuterTmuxTest, TheSettingOrTheTerminalName) {
  harness::ScopedEnv env("TMUX", "/tmp/tmux-0/default,1,0");
  env.Set("STY", nullptr);
  const struct {
    std::string setting, termname;
    bool want;
    bool termname_asked;
  } cases[] = {
      {"auto", "tmux-256color", true, true},
      {"auto", "xterm-256color", false, true},
      {"", "screen", true, true},
      {"Never", "screen", true, true},
      {"always ", "xterm", false, true},
      {"always", "xterm", true, false},
      {"never", "tmux", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapForOuterTmux(c.setting, "/dev/pts/3", c.termname), c.want) << c.setting;
    for (bool bell : {false, true}) {
      EXPECT_EQ(
          DeliveryQuestions(c.setting, bell),
          (tmux::Questions{.ClientTTY = true, .ClientTermname = c.termname_asked, .PaneTTY = bell}))
          << c.setting;
    }
  }
  // Without a client terminal the name does not count, and inside GNU
  // screen it is not asked for.
  EXPECT_FALSE(WrapForOuterTmux("auto", "", "tmux"));
  env.Set("STY", "42.pts-1.host");
  EXPECT_FALSE(WrapForOuterTmux("auto", "/dev/pts/3", "tmux"));
  EXPECT_EQ(DeliveryQuestions("auto", false), tmux::Questions{.ClientTTY = true});
}

// A terminal whose reader never reads takes nothing; the write gives up
// after its time limit and the notification goes out through the envelope.
TEST_F(SendTest, FullTerminalFallsBackToOneEnvelope) {
  pty_.Fill();
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = pty_.path()}), {"", kEnvelope, ""});
}

// A terminal with room for only part of the sequence has started it: the
// envelope after it would land inside, so the write fails instead.
TEST_F(SendTest, TerminalThatTakesPartOfTheSequenceFailsWithoutFallback) {
  pty_.Fill(10);
  ExpectDelivery(Deliver({.InTmux = true, .ClientTTY = pty_.path()}),
                 {"write " + pty_.path() + ": timed out after 200ms", "", kSeq.substr(0, 10)});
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
