#pragma once

#include <string>
#include <vector>

#include "io/io.h"
#include "json/json.h"

// The agents' hook payloads. Reading never fails: whatever cannot be read
// leaves the fields at their zero values.
namespace hook {

struct claudePayload {
  bool StopHookActive = false;
  std::string Message;
};

struct cursorPayload {
  std::vector<std::string> WorkspaceRoots;
};

// Keys match a field exactly or under simple case folding; of several
// matching keys the last in document order wins. Null and values of the
// wrong type leave the field as it was; other values are ignored.
claudePayload decodeClaudePayload(const json::Value& v);
// A list element that is not a string reads as the empty text.
cursorPayload decodeCursorPayload(const json::Value& v);

// Read one JSON value from r, stopping where it ends, and decode it.
claudePayload readClaudePayload(io::Reader& r);
cursorPayload readCursorPayload(io::Reader& r);

}  // namespace hook
