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

}  // namespace

DeviceWrite WriteClientTerminal(const std::string& path, std::string_view seq) {
  int fd = openTerminal(path);
  if (fd < 0) return {};
  DeviceWrite result = writeWithinTimeLimit(fd, seq, path);
  close(fd);
  return result;
}

bool WrapForOuterTmux(std::string_view outer_tmux, std::string_view client_tty,
                      proc::Runner& runner) {
  if (outer_tmux == "always") return true;
  if (outer_tmux == "never") return false;
  return !tmux::OuterTmuxName(client_tty, runner).empty();
}

DeviceWrite SendToClientTerminal(std::string_view seq, std::string_view outer_tmux,
                                 proc::Runner& runner) {
  error::Result<std::string> tty = tmux::ClientTTY(runner);
  if (!tty.ok() || tty.value().empty()) return {};
  const long outer = WrapForOuterTmux(outer_tmux, tty.value(), runner) ? 1 : 0;
  return WriteClientTerminal(tty.value(), tmux::WrapPassthroughLayers(seq, outer));
}

// The client terminal device is this tmux's client's own terminal: only a
// tmux outside it needs an envelope. Standard output inside tmux passes this
// tmux first, and outside tmux it reaches the outer tmux directly.
error::Error Send(const SendOptions& options) {
  const std::string seq = BuildSequence(options.Protocol, options.Title, options.Body);
  io::Writer& writer = options.Writer ? *options.Writer : io::Stdout();
  const long outer = options.OuterTmux ? 1 : 0;
  if (!options.InTmux) return writer.Write(tmux::WrapPassthroughLayers(seq, outer));
  if (!options.ClientTTY.empty()) {
    DeviceWrite device =
        WriteClientTerminal(options.ClientTTY, tmux::WrapPassthroughLayers(seq, outer));
    if (device.opened) return device.err;
  }
  const long layers = options.Layers < 1 ? 1 : options.Layers;
  return writer.Write(tmux::WrapPassthroughLayers(seq, layers + outer));
}

error::Error SendAuto(std::string_view protocol, std::string_view title, std::string_view body,
                      std::string_view outer_tmux, proc::Runner& runner) {
  const bool in_tmux = tmux::InTmux();
  // A failed query names no device: the notification then goes out through
  // the passthrough envelope.
  std::string client_tty = tmux::ClientTTY(runner).value_or("");
  const bool outer = WrapForOuterTmux(outer_tmux, client_tty, runner);
  SendOptions options{.Protocol = std::string(protocol),
                      .Title = std::string(title),
                      .Body = std::string(body),
                      .InTmux = in_tmux,
                      .Layers = in_tmux ? 1 : 0,
                      .ClientTTY = std::move(client_tty),
                      .OuterTmux = outer};
  return Send(options);
}

error::Error TestNotification(std::string_view title, std::string_view body) {
  // The configuration is not read, so the name rule decides.
  error::Error err = SendAuto("osc777", title, body, "auto");
  if (err) return error::Error::Wrap("send test notification: ", err);
  return {};
}

}  // namespace notify
