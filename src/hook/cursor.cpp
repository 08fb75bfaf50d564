/*
 * Turns a Cursor hook call into a notification that it delivers itself: the event switch is
 * checked first, then the payload is read, then one tmux query serves both title and delivery.
 */
#include "hook/cursor.h"

#include "context/meta.h"
#include "hook/payload.h"
#include "notify/send.h"
#include "tmux/tmux.h"

namespace hook {

error::Error RunCursor(io::Reader& r, const config::Config& cfg, std::string_view event,
                       io::Writer&, proc::Runner& runner) {
  if (!cfg.EventEnabled(event)) return {};
  cursorPayload payload = readCursorPayload(r);

  tmux::Questions questions = notify::DeliveryQuestions(cfg.Notify.OuterTmux, cfg.Notify.Bell);
  questions.WindowName = true;
  tmux::Answers answers = tmux::Ask(questions, runner);
  context::Meta meta = context::MetaFromEnv("Cursor", event, answers);
  // Must precede Render. A first root that is present but empty still replaces the CWD.
  if (payload.HasWorkspaceRoot) meta.CWD = payload.WorkspaceRoot;
  std::string title = context::Render(cfg.Notify.TitleTemplate, meta);
  std::string body = cfg.BodyForEvent(event);
  return notify::SendAuto(cfg.Notify.Protocol, title, body, cfg.Notify.OuterTmux, cfg.Notify.Bell,
                          answers);
}

}  // namespace hook
