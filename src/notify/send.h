#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.h"
#include "io/io.h"
#include "proc/proc.h"
#include "tmux/tmux.h"

// Delivery of a notification: to standard output outside tmux, inside tmux
// to the client's terminal device or, failing that, through tmux's
// passthrough envelope.
namespace notify {

struct SendOptions {
  std::string Protocol;
  std::string Title;
  std::string Body;
  // Where the sequence goes unless it reaches the client terminal device;
  // nullptr means standard output. Borrowed, never closed.
  io::Writer* Writer = nullptr;
  bool InTmux = false;
  // Passthrough envelopes to use inside tmux; values below 1 count as 1.
  long Layers = 0;
  // The client terminal device, or empty when there is none.
  std::string ClientTTY;
  // Another tmux runs outside: every write carries one envelope more, for it.
  bool OuterTmux = false;
  // Ring the terminal bell too, with one BEL after the notification and
  // outside any envelope: on the writer outside tmux, inside tmux on the
  // terminal of the agent's own pane, so that tmux marks its window.
  bool Bell = false;
  // The terminal of the agent's pane, or empty when there is none.
  std::string PaneTTY;
};

// What became of a write to the client terminal device.
struct DeviceWrite {
  // false: nothing reached a terminal, as the path names none that opens or
  // it took nothing within the time limit; the caller may deliver another way.
  bool opened = false;
  error::Error err;    // the write's error, once the device opened
  size_t written = 0;  // bytes of seq that reached the terminal
};

// Writes seq, unwrapped, to the client terminal device at path, opened for
// writing only: never created, truncated or appended to. The path must name
// a terminal. The write never blocks: a terminal that has not taken all of
// seq within 200 ms counts as not opening when it took none of it, and
// fails with "write PATH: timed out after 200ms" when it took part.
[[nodiscard]] DeviceWrite WriteClientTerminal(const std::string& path, std::string_view seq);

// Writes one BEL to the terminal of the agent's pane, opened and written as
// WriteClientTerminal does. A path that opens no terminal, and a terminal
// that fails or takes nothing, are passed over silently: the notification
// has gone already.
void RingPaneBell(const std::string& pane_tty);

// Whether to wrap for another tmux outside, by the outer_tmux setting:
// "always", "never", or any other word for what OuterTmuxName finds from the
// client terminal and its name as tmux answered them.
bool WrapForOuterTmux(std::string_view outer_tmux, std::string_view client_tty,
                      std::string_view client_termname);

// What delivery needs tmux to answer: the client terminal device, its
// terminal name when outer_tmux leaves the envelope to the name, and with
// the bell the terminal of the agent's pane.
tmux::Questions DeliveryQuestions(std::string_view outer_tmux, bool bell);

// Inside tmux, writes seq to the client terminal device that tmux answered,
// wrapped as Send wraps it; not opened when tmux named no device.
[[nodiscard]] DeviceWrite SendToClientTerminal(std::string_view seq, std::string_view outer_tmux,
                                               const tmux::Answers& answers);

// Builds the sequence and writes it where the options say. A device that
// does not open falls back to the envelope on the writer; a failed write is
// returned unchanged, and then no bell rings.
[[nodiscard]] error::Error Send(const SendOptions& options);

// Send with what the environment and tmux's answers (to DeliveryQuestions
// at least) tell: inside tmux or not, the client terminal device (empty when
// tmux did not answer), whether another tmux runs outside (outer_tmux as for
// WrapForOuterTmux), and the pane's terminal for the bell.
[[nodiscard]] error::Error SendAuto(std::string_view protocol, std::string_view title,
                                    std::string_view body, std::string_view outer_tmux, bool bell,
                                    const tmux::Answers& answers);

// SendAuto in the OSC 777 form, asking tmux once for what delivery needs; a
// failure reads "send test notification: ...".
[[nodiscard]] error::Error TestNotification(std::string_view title, std::string_view body,
                                            std::string_view outer_tmux, bool bell,
                                            proc::Runner& runner = proc::System());

}  // namespace notify
