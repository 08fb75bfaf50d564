/*
 * Sends one notification from the command line: flags first, then the configuration, then one
 * round of questions to tmux whose answers serve both the title and the delivery.
 */
#include "cli/commands.h"
#include "config/config.h"
#include "context/meta.h"
#include "flags/flags.h"
#include "io/io.h"
#include "notify/send.h"
#include "tmux/tmux.h"

namespace cli {

Outcome cmdSend(const Args& args) {
  flags::FlagSet set("send", io::Stderr());
  // References, not copies: Parse below writes the flags' values through them.
  std::string& title = set.String("title", "", "notification title");
  std::string& body = set.String("body", "", "notification body");
  std::string& event = set.String("event", "stop", "event type");
  if (std::optional<Outcome> ended = EndedByFlags(set.Parse(args))) return *ended;

  error::Result<config::Config> cfg = config::LoadDefault();
  if (!cfg.ok()) return cfg.error();
  const config::Notify& notify = cfg.value().Notify;
  // A title given by flag needs no window name.
  tmux::Questions questions = notify::DeliveryQuestions(notify.OuterTmux, notify.Bell);
  questions.WindowName = title.empty();
  tmux::Answers answers = tmux::Ask(questions);
  if (title.empty()) {
    title = context::Render(notify.TitleTemplate, context::MetaFromEnv("Agent", event, answers));
  }
  // An empty --body counts as none given, so it too gets the configured text for the event.
  if (body.empty()) body = cfg.value().BodyForEvent(event);
  return notify::SendAuto(notify.Protocol, title, body, notify.OuterTmux, notify.Bell, answers);
}

}  // namespace cli
