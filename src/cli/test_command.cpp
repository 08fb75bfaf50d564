#include "cli/commands.h"
#include "notify/send.h"

namespace cli {

error::Error cmdTest() {
  return notify::TestNotification("harbor-bell", "测试通知 — 如果你看到这条，说明配置正确");
}

}  // namespace cli
