#include "hook/claude.h"

#include "context/meta.h"
#include "hook/payload.h"
#include "json/json.h"
#include "notify/osc.h"
#include "notify/send.h"
#include "tmux/tmux.h"

namespace hook {

namespace {

constexpr std::string_view kEmptyReply = "{}\n";

std::string notificationReply(std::string_view seq) {
  std::string reply = "{\"terminalSequence\":";
  json::AppendQuoted(reply, seq, /*html_safe=*/false);
  reply += "}\n";
  return reply;
}

// Inside tmux, writes seq to the client terminal device as delivery does.
// False when there is no such device, tmux did not answer, or the write fails
// before any of seq reached the terminal. A sequence cut short is not sent
// again in the reply: it would land inside the unfinished one.
bool writtenToClientTerminal(std::string_view seq, const config::Config& cfg,
                             const tmux::Answers& answers) {
  notify::DeviceWrite device = notify::SendToClientTerminal(seq, cfg.Notify.OuterTmux, answers);
  return device.opened && (device.err.ok() || device.written > 0);
}

// Everything the hook asks tmux, in its one run: the window name for the
// title, what a direct write needs, and the pane's terminal for the bell.
tmux::Questions questionsFor(const config::Config& cfg, bool direct) {
  tmux::Questions questions{.WindowName = true, .PaneTTY = cfg.Notify.Bell};
  if (direct) {
    tmux::Questions delivery = notify::DeliveryQuestions(cfg.Notify.OuterTmux, cfg.Notify.Bell);
    questions.ClientTTY = delivery.ClientTTY;
    questions.ClientTermname = delivery.ClientTermname;
  }
  return questions;
}

}  // namespace

error::Error RunClaude(io::Reader& r, const config::Config& cfg, std::string_view event,
                       io::Writer& w, proc::Runner& runner) {
  if (!cfg.EventEnabled(event)) return w.Write(kEmptyReply);
  claudePayload payload = readClaudePayload(r);
  if (event == "stop" && payload.StopHookActive) return w.Write(kEmptyReply);

  const bool in_tmux = tmux::InTmux();
  // Claude Code wraps the reply's sequence for tmux itself, and tmux before
  // 3.4 forwards that only from a pane in view; "direct" reaches the terminal
  // from any window, and the empty reply keeps Claude Code from sending it too.
  const bool direct = cfg.Notify.ClaudeInTmux == "direct";
  tmux::Answers answers = tmux::Ask(questionsFor(cfg, direct), runner);
  context::Meta meta = context::MetaFromEnv("Claude", event, answers);
  std::string title = context::Render(cfg.Notify.TitleTemplate, meta);
  std::string body = cfg.BodyForEvent(event);
  std::string seq = notify::BuildSequence(cfg.Notify.Protocol, title, body);
  std::string reply;
  if (direct && writtenToClientTerminal(seq, cfg, answers)) {
    reply = kEmptyReply;
  } else {
    // Outside tmux the bell travels in the reply, after the sequence.
    reply = notificationReply(!in_tmux && cfg.Notify.Bell ? seq + "\a" : seq);
  }
  error::Error err = w.Write(reply);
  // Inside tmux Claude Code would wrap a BEL in the reply for passthrough,
  // where tmux would not see it: the bell goes to the agent's own pane.
  if (!err && in_tmux && cfg.Notify.Bell) notify::RingPaneBell(answers.PaneTTY);
  return err;
}

}  // namespace hook
