#include "notify/send.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/io.h"
#include "notify/osc.h"
#include "tmux/tmux.h"

namespace notify {
namespace {

// The device is opened as it is: never created, truncated or appended to,
// and it must not become this process's controlling terminal. A path holding
// NUL names no file (the system would read only the part before it).
int openDevice(const std::string& path) {
  if (path.find('\0') != std::string::npos) return -1;
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

DeviceWrite WriteClientTerminal(const std::string& path, std::string_view seq) {
  int fd = openDevice(path);
  if (fd < 0) return {};
  DeviceWrite result{.opened = true, .err = io::WriteAll(fd, seq, path)};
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
