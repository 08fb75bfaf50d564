#include "cli/commands.h"
#include "config/config.h"
#include "context/meta.h"
#include "flags/flags.h"
#include "io/io.h"
#include "notify/send.h"

namespace cli {

Outcome cmdSend(const Args& args) {
  flags::FlagSet set("send", io::Stderr());
  std::string& title = set.String("title", "", "notification title");
  std::string& body = set.String("body", "", "notification body");
  std::string& event = set.String("event", "stop", "event type");
  if (std::optional<Outcome> ended = EndedByFlags(set.Parse(args))) return *ended;

  error::Result<config::Config> cfg = config::LoadDefault();
  if (!cfg.ok()) return cfg.error();
  if (title.empty()) {
    title = context::Render(cfg.value().Notify.TitleTemplate, context::MetaFromEnv("Agent", event));
  }
  if (body.empty()) body = cfg.value().BodyForEvent(event);
  return notify::SendAuto(cfg.value().Notify.Protocol, title, body, cfg.value().Notify.OuterTmux);
}

}  // namespace cli
