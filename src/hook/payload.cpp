#include "hook/payload.h"

#include "text/text.h"

namespace hook {

namespace {

// Calls take(value) for every member whose key names field, in document
// order, skipping nulls; take ignores a value of the wrong type itself.
template <class Take>
void forEachMatch(const json::Value& v, std::string_view field, Take take) {
  if (!v.is_object()) return;
  for (const json::Member& member : v.object) {
    if (member.second.is_null() || !text::EqualFoldAscii(member.first, field)) continue;
    take(member.second);
  }
}

std::vector<std::string> stringsOf(const json::Array& elements) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (const json::Value& element : elements) out.push_back(element.is_string() ? element.str : "");
  return out;
}

json::Value readValue(io::Reader& r) {
  return json::ReadValue(r).value_or(json::Value());
}

}  // namespace

claudePayload decodeClaudePayload(const json::Value& v) {
  claudePayload p;
  forEachMatch(v, "stop_hook_active", [&](const json::Value& x) {
    if (x.is_bool()) p.StopHookActive = x.boolean;
  });
  forEachMatch(v, "message", [&](const json::Value& x) {
    if (x.is_string()) p.Message = x.str;
  });
  return p;
}

cursorPayload decodeCursorPayload(const json::Value& v) {
  cursorPayload p;
  forEachMatch(v, "workspace_roots", [&](const json::Value& x) {
    if (x.is_array()) p.WorkspaceRoots = stringsOf(x.array);
  });
  return p;
}

claudePayload readClaudePayload(io::Reader& r) {
  return decodeClaudePayload(readValue(r));
}

cursorPayload readCursorPayload(io::Reader& r) {
  return decodeCursorPayload(readValue(r));
}

}  // namespace hook
