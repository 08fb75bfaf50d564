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

error::Error Send(const SendOptions& options) {
  const std::string seq = BuildSequence(options.Protocol, options.Title, options.Body);
  io::Writer& writer = options.Writer ? *options.Writer : io::Stdout();
  if (!options.InTmux) return writer.Write(seq);
  if (!options.ClientTTY.empty()) {
    DeviceWrite device = WriteClientTerminal(options.ClientTTY, seq);
    if (device.opened) return device.err;
  }
  return writer.Write(tmux::WrapPassthroughLayers(seq, options.Layers < 1 ? 1 : options.Layers));
}

error::Error SendAuto(std::string_view protocol, std::string_view title, std::string_view body,
                      proc::Runner& runner) {
  const bool in_tmux = tmux::InTmux();
  SendOptions options{.Protocol = std::string(protocol),
                      .Title = std::string(title),
                      .Body = std::string(body),
                      .InTmux = in_tmux,
                      .Layers = in_tmux ? 1 : 0,
                      // A failed query names no device: the notification
                      // then goes out through the passthrough envelope.
                      .ClientTTY = tmux::ClientTTY(runner).value_or("")};
  return Send(options);
}

error::Error TestNotification(std::string_view title, std::string_view body) {
  error::Error err = SendAuto("osc777", title, body);
  if (err) return error::Error::Wrap("send test notification: ", err);
  return {};
}

}  // namespace notify
