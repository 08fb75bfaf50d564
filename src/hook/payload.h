#pragma once

#include <string>

#include "io/io.h"

// The agents' hook payloads. Reading never fails: whatever cannot be read
// leaves the fields at their zero values.
namespace hook {

struct claudePayload {
  bool StopHookActive = false;
};

struct cursorPayload {
  // The first of the workspace roots, when there is one.
  bool HasWorkspaceRoot = false;
  std::string WorkspaceRoot;
};

// The longest first workspace root kept, in bytes: far beyond any path a
// directory can have, and small enough that no payload makes the hook large.
// A longer one, like an element that is not a string, reads as the empty text.
inline constexpr size_t kMaxWorkspaceRoot = 64 * 1024;

// Each reads one JSON value from r, stopping where it ends, and keeps only
// the fields: keys match a field exactly or under simple case folding; of
// several matching keys the last in document order wins; null and values of
// the wrong type leave the field as it was. Every other value is read
// through and dropped. A payload that is not well-formed JSON reads as zero.
claudePayload readClaudePayload(io::Reader& r);
cursorPayload readCursorPayload(io::Reader& r);

}  // namespace hook
