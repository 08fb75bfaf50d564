#pragma once

#include <string>

#include "error/error.h"

// Registers harbor-bell's hook commands in the agents' per-user settings
// files. The files belong to the user: every value the installer does not
// register is kept, and a file the installer cannot understand is refused
// with an error and left as it was.
namespace install {

// $HOME/.cursor/hooks.json, cleaned lexically; relative when HOME is unset.
std::string CursorHooksPath();

// $HOME/.claude/settings.json, cleaned lexically; relative when HOME is unset.
std::string ClaudeSettingsPath();

// Adds the "stop" entry, and the "afterShellExecution" entry when the tool
// event is on, to the "hooks" object of Cursor's file. An existing entry is
// replaced only with force.
[[nodiscard]] error::Error MergeCursorHooks(const std::string& path, bool force);

// Adds the "Stop" entry, and the "Notification" entry when the idle event is
// on, to the "hooks" object of Claude Code's file. An existing entry is
// replaced only with force.
[[nodiscard]] error::Error MergeClaudeSettings(const std::string& path, bool force);

// Writes the default configuration file when none exists, then merges
// Cursor's and Claude Code's files; stops at the first error.
[[nodiscard]] error::Error InstallAll(bool force);

}  // namespace install
