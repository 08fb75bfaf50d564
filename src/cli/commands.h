#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "flags/flags.h"

// The command handlers that the entry dispatches to.
namespace cli {

using Args = std::vector<std::string>;

// How a command ends. The entry prints a failed command's error and exits
// with status 1; otherwise it exits with status. Parsing its flags may end a
// command before it runs: after help with status 0, after flags that do not
// parse with status 2, the parser's messages written.
struct [[nodiscard]] Outcome {
  Outcome(error::Error e = {}) : err(std::move(e)) {}  // NOLINT(google-explicit-constructor)
  error::Error err;
  int status = 0;
};

// The outcome of a command that its flags end; none when they parsed.
[[nodiscard]] inline std::optional<Outcome> EndedByFlags(flags::FlagSet::Outcome parsed) {
  if (parsed == flags::FlagSet::Outcome::kParsed) return std::nullopt;
  Outcome ended;
  ended.status = parsed == flags::FlagSet::Outcome::kHelp ? 0 : 2;
  return ended;
}

[[nodiscard]] Outcome cmdSend(const Args& args);
[[nodiscard]] error::Error cmdHook(const Args& args);
[[nodiscard]] Outcome cmdInstall(const Args& args);
[[nodiscard]] Outcome cmdUninstall(const Args& args);
[[nodiscard]] error::Error cmdDoctor();
[[nodiscard]] error::Error cmdTest();

}  // namespace cli
