#include "hook/payload.h"

#include "json/json.h"
#include "text/text.h"

namespace hook {

namespace {

constexpr std::string_view kStopHookActive = "stop_hook_active";
constexpr std::string_view kWorkspaceRoots = "workspace_roots";

// A key that matches a field name has one character per letter of the name,
// each written with at most three bytes (U+017F and U+212A fold to ASCII).
constexpr size_t longestMatch(std::string_view field) {
  return 3 * field.size();
}

// Calls take(in) at the value of every member of a top-level object whose
// key names field; take reads that value or skips it. False when the payload
// is not well-formed.
template <class Take>
bool forEachMatch(io::Reader& r, std::string_view field, Take take) {
  json::Stream in(r);
  if (in.Peek() != json::Type::kObject) {
    in.Skip();
    return false;
  }
  in.Enter();
  std::string key;
  while (in.NextMember(key, longestMatch(field))) {
    if (text::EqualFoldAscii(key, field)) {
      take(in);
    } else {
      in.Skip();
    }
  }
  return in.error().ok();
}

}  // namespace

claudePayload readClaudePayload(io::Reader& r) {
  claudePayload p;
  const bool ok = forEachMatch(r, kStopHookActive, [&](json::Stream& in) {
    if (in.Peek() == json::Type::kBool) {
      p.StopHookActive = in.ReadBool();
    } else {
      in.Skip();
    }
  });
  return ok ? p : claudePayload();
}

cursorPayload readCursorPayload(io::Reader& r) {
  cursorPayload p;
  const bool ok = forEachMatch(r, kWorkspaceRoots, [&](json::Stream& in) {
    if (in.Peek() != json::Type::kArray) return in.Skip();
    in.Enter();
    p.HasWorkspaceRoot = in.NextElement();
    p.WorkspaceRoot.clear();
    if (!p.HasWorkspaceRoot) return;
    if (in.Peek() == json::Type::kString) {
      in.ReadString(p.WorkspaceRoot, kMaxWorkspaceRoot);
    } else {
      in.Skip();
    }
    while (in.NextElement()) in.Skip();
  });
  return ok ? p : cursorPayload();
}

}  // namespace hook
