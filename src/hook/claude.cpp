#include "hook/claude.h"

#include "context/meta.h"
#include "hook/payload.h"
#include "json/json.h"
#include "notify/osc.h"
#include "notify/send.h"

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
// False when there is no such device, the query fails, or the write fails
// before any of seq reached the terminal. A sequence cut short is not sent
// again in the reply: it would land inside the unfinished one.
bool writtenToClientTerminal(std::string_view seq, const config::Config& cfg,
                             proc::Runner& runner) {
  notify::DeviceWrite device = notify::SendToClientTerminal(seq, cfg.Notify.OuterTmux, runner);
  return device.opened && (device.err.ok() || device.written > 0);
}

}  // namespace

error::Error RunClaude(io::Reader& r, const config::Config& cfg, std::string_view event,
                       io::Writer& w, proc::Runner& runner) {
  if (!cfg.EventEnabled(event)) return w.Write(kEmptyReply);
  claudePayload payload = readClaudePayload(r);
  if (event == "stop" && payload.StopHookActive) return w.Write(kEmptyReply);

  context::Meta meta = context::MetaFromEnv("Claude", event, runner);
  std::string title = context::Render(cfg.Notify.TitleTemplate, meta);
  std::string body = cfg.BodyForEvent(event);
  std::string seq = notify::BuildSequence(cfg.Notify.Protocol, title, body);
  // Claude Code wraps the reply's sequence for tmux itself, and tmux before
  // 3.4 forwards that only from a pane in view; "direct" reaches the terminal
  // from any window, and the empty reply keeps Claude Code from sending it too.
  if (cfg.Notify.ClaudeInTmux == "direct" && writtenToClientTerminal(seq, cfg, runner)) {
    return w.Write(kEmptyReply);
  }
  return w.Write(notificationReply(seq));
}

}  // namespace hook
