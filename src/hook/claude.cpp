#include "hook/claude.h"

#include "context/meta.h"
#include "hook/payload.h"
#include "json/json.h"
#include "notify/osc.h"

namespace hook {

namespace {

constexpr std::string_view kEmptyReply = "{}\n";

std::string notificationReply(std::string_view seq) {
  std::string reply = "{\"terminalSequence\":";
  json::AppendQuoted(reply, seq, /*html_safe=*/false);
  reply += "}\n";
  return reply;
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
  return w.Write(notificationReply(notify::BuildSequence(cfg.Notify.Protocol, title, body)));
}

}  // namespace hook
