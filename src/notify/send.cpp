#include "notify/send.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "error/errno_text.h"
#include "io/io.h"
#include "notify/osc.h"
#include "tmux/tmux.h"

namespace notify {
namespace {

using Clock = std::chrono::steady_clock;

// A terminal whose reader has stopped (a wedged client, a stopped emulator)
// takes no more output; the agents wait for every hook, so the write gives
// up after this long.
constexpr auto kWriteTimeLimit = std::chrono::milliseconds(200);

constexpr std::string_view kBell = "\a";

// The device is opened as it is: never created, truncated or appended to,
// and it must not become this process's controlling terminal. Opening does
// not wait (a FIFO without a reader fails at once), and anything that is not
// a terminal, a regular file or a FIFO above all, counts as not opening. A
// path holding NUL names no file (the system would read only the part before
// it).
int openTerminal(const std::string& path) {
  if (path.find('\0') != std::string::npos) return -1;
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 && !isatty(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes seq to the non-blocking fd, waiting for room until the time limit.
DeviceWrite writeWithinTimeLimit(int fd, std::string_view seq, const std::string& path) {
  const Clock::time_point deadline = Clock::now() + kWriteTimeLimit;
  DeviceWrite result{.opened = true};
  while (result.written < seq.size()) {
    ssize_t n = write(fd, seq.data() + result.written, seq.size() - result.written);
    if (n > 0) {
      result.written += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      result.err = error::PathError("write", path, errno);
      return result;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // Nothing reached the terminal: the caller may deliver another way.
      // Part of the sequence did: anything after it would land inside the
      // unfinished sequence, so the rest is given up, and said so.
      if (result.written == 0) return {};
      result.err = error::Error("write " + path + ": timed out after 200ms");
      return result;
    }
    pollfd room{fd, POLLOUT, 0};
    if (poll(&room, 1, int(left.count())) < 0 && errno != EINTR) {
      result.err = error::PathError("poll", path, errno);
      return result;
    }
  }
  return result;
}

// Inside tmux: the bare sequence (or one envelope for a tmux outside) on
// the client terminal device, else the envelopes on the writer.
error::Error deliverInsideTmux(const SendOptions& options, const std::string& seq,
                               io::Writer& writer) {
  const long outer = options.OuterTmux ? 1 : 0;
  if (!options.ClientTTY.empty()) {
    DeviceWrite device =
        WriteClientTerminal(options.ClientTTY, tmux::WrapPassthroughLayers(seq, outer));
    if (device.opened) return device.err;
  }
  const long layers = options.Layers < 1 ? 1 : options.Layers;
  return writer.Write(tmux::WrapPassthroughLayers(seq, layers + outer));
}

}  // namespace

DeviceWrite WriteClientTerminal(const std::string& path, std::string_view seq) {
  int fd = openTerminal(path);
  if (fd < 0) return {};
  DeviceWrite result = writeWithinTimeLimit(fd, seq, path);
  close(fd);
  return result;
}

void RingPaneBell(const std::string& pane_tty) {
  if (pane_tty.empty()) return;
  (void)WriteClientTerminal(pane_tty, kBell);
}

bool WrapForOuterTmux(std::string_view outer_tmux, std::string_view client_tty,
                      std::string_view client_termname) {
  if (outer_tmux == "always") return true;
  if (outer_tmux == "never") return false;
  return !tmux::OuterTmuxName(client_tty, client_termname).empty();
}

tmux::Questions DeliveryQuestions(std::string_view outer_tmux, bool bell) {
  const bool by_name = outer_tmux != "always" && outer_tmux != "never";
  return {.ClientTTY = true,
          .ClientTermname = by_name && tmux::OuterTmuxNeedsTermname(),
          .PaneTTY = bell};
}

DeviceWrite SendToClientTerminal(std::string_view seq, std::string_view outer_tmux,
                                 const tmux::Answers& answers) {
  if (answers.ClientTTY.empty()) return {};
  const long outer =
      WrapForOuterTmux(outer_tmux, answers.ClientTTY, answers.ClientTermname) ? 1 : 0;
  return WriteClientTerminal(answers.ClientTTY, tmux::WrapPassthroughLayers(seq, outer));
}

// The client terminal device is this tmux's client's own terminal: only a
// tmux outside it needs an envelope. Standard output inside tmux passes this
// tmux first, and outside tmux it reaches the outer tmux directly.
error::Error Send(const SendOptions& options) {
  const std::string seq = BuildSequence(options.Protocol, options.Title, options.Body);
  io::Writer& writer = options.Writer ? *options.Writer : io::Stdout();
  const long outer = options.OuterTmux ? 1 : 0;
  if (!options.InTmux) {
    std::string out = tmux::WrapPassthroughLayers(seq, outer);
    if (options.Bell) out += kBell;
    return writer.Write(out);
  }
  error::Error err = deliverInsideTmux(options, seq, writer);
  if (!err && options.Bell) RingPaneBell(options.PaneTTY);
  return err;
}

error::Error SendAuto(std::string_view protocol, std::string_view title, std::string_view body,
                      std::string_view outer_tmux, bool bell, const tmux::Answers& answers) {
  const bool in_tmux = tmux::InTmux();
  SendOptions options{
      .Protocol = std::string(protocol),
      .Title = std::string(title),
      .Body = std::string(body),
      .InTmux = in_tmux,
      .Layers = in_tmux ? 1 : 0,
      // Not answered, the device is empty: the notification then goes out
      // through the passthrough envelope.
      .ClientTTY = answers.ClientTTY,
      .OuterTmux = WrapForOuterTmux(outer_tmux, answers.ClientTTY, answers.ClientTermname),
      .Bell = bell,
      .PaneTTY = answers.PaneTTY};
  return Send(options);
}

error::Error TestNotification(std::string_view title, std::string_view body,
                              std::string_view outer_tmux, bool bell, proc::Runner& runner) {
  tmux::Answers answers = tmux::Ask(DeliveryQuestions(outer_tmux, bell), runner);
  error::Error err = SendAuto("osc777", title, body, outer_tmux, bell, answers);
  if (err) return error::Error::Wrap("send test notification: ", err);
  return {};
}

}  // namespace notify
