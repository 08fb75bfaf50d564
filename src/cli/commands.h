#pragma once

#include <string>
#include <vector>

#include "error/error.h"

// The command handlers that the entry dispatches to.
namespace cli {

using Args = std::vector<std::string>;

[[nodiscard]] error::Error cmdSend(const Args& args);
[[nodiscard]] error::Error cmdHook(const Args& args);
[[nodiscard]] error::Error cmdInstall(const Args& args);
[[nodiscard]] error::Error cmdDoctor();
[[nodiscard]] error::Error cmdTest();

}  // namespace cli
