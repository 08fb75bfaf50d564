#include "cli/commands.h"
#include "config/config.h"
#include "notify/send.h"

namespace cli {

// The test notification takes the delivery settings (a tmux outside, the
// bell) as send does, never the protocol. A configuration that does not
// load leaves them at the zero record's, which the terminal's name decides.
error::Error cmdTest() {
  const config::Notify notify = config::LoadDefault().value_or(config::Config{}).Notify;
  return notify::TestNotification("harbor-bell", "测试通知 — 如果你看到这条，说明配置正确",
                                  notify.OuterTmux, notify.Bell);
}

}  // namespace cli
