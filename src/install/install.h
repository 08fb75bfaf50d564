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

// Remove what the merges register from Cursor's and Claude Code's file:
// each hook entry (Cursor) or handler (Claude Code) that runs one of
// harbor-bell's hook commands under its event key, a matcher group left with
// no handler, and an event list or a "hooks" object left empty. A missing
// file stays missing, and a file without any of them is not written.
[[nodiscard]] error::Error RemoveCursorHooks(const std::string& path);
[[nodiscard]] error::Error RemoveClaudeHooks(const std::string& path);

// Removes harbor-bell's hooks from Cursor's, then Claude Code's file; stops
// at the first error. The configuration file stays.
[[nodiscard]] error::Error UninstallAll();

// Whether harbor-bell's stop hook is registered in the file at path (a
// missing file holds none); the error when it cannot be read, or is a file
// the installer refuses.
[[nodiscard]] error::Result<bool> CursorStopRegistered(const std::string& path);
[[nodiscard]] error::Result<bool> ClaudeStopRegistered(const std::string& path);

}  // namespace install
