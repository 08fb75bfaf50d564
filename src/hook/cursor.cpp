#include "hook/cursor.h"

#include "context/meta.h"
#include "hook/payload.h"
#include "notify/send.h"

namespace hook {

error::Error RunCursor(io::Reader& r, const config::Config& cfg, std::string_view event,
                       io::Writer&, proc::Runner& runner) {
  if (!cfg.EventEnabled(event)) return {};
  cursorPayload payload = readCursorPayload(r);

  context::Meta meta = context::MetaFromEnv("Cursor", event, runner);
  if (payload.HasWorkspaceRoot) meta.CWD = payload.WorkspaceRoot;
  std::string title = context::Render(cfg.Notify.TitleTemplate, meta);
  std::string body = cfg.BodyForEvent(event);
  return notify::SendAuto(cfg.Notify.Protocol, title, body, cfg.Notify.OuterTmux, runner);
}

}  // namespace hook
