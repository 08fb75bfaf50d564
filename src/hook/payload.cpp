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

constexpr std::string_view kStopHookActive = "stop_hook_active";
constexpr std::string_view kMessage = "message";
constexpr std::string_view kWorkspaceRoots = "workspace_roots";

// A key that matches a field name has one character per letter of the name,
// each written with at most six bytes (as a \uXXXX escape).
constexpr size_t longestMatch(std::string_view field) {
  return 6 * field.size();
}

bool isClaudeKey(std::string_view key) {
  return text::EqualFoldAscii(key, kStopHookActive) || text::EqualFoldAscii(key, kMessage);
}

bool isCursorKey(std::string_view key) {
  return text::EqualFoldAscii(key, kWorkspaceRoots);
}

// Only the members that a decoder can match are built; reading errors leave
// nothing to decode.
json::Value readMembers(io::Reader& r, const json::MemberFilter& filter) {
  return json::ReadMembers(r, filter).value_or(json::Value());
}

}  // namespace

claudePayload decodeClaudePayload(const json::Value& v) {
  claudePayload p;
  forEachMatch(v, kStopHookActive, [&](const json::Value& x) {
    if (x.is_bool()) p.StopHookActive = x.boolean;
  });
  forEachMatch(v, kMessage, [&](const json::Value& x) {
    if (x.is_string()) p.Message = x.str;
  });
  return p;
}

cursorPayload decodeCursorPayload(const json::Value& v) {
  cursorPayload p;
  forEachMatch(v, kWorkspaceRoots, [&](const json::Value& x) {
    if (x.is_array()) p.WorkspaceRoots = stringsOf(x.array);
  });
  return p;
}

claudePayload readClaudePayload(io::Reader& r) {
  constexpr json::MemberFilter kClaudeKeys{isClaudeKey, longestMatch(kStopHookActive)};
  return decodeClaudePayload(readMembers(r, kClaudeKeys));
}

cursorPayload readCursorPayload(io::Reader& r) {
  constexpr json::MemberFilter kCursorKeys{isCursorKey, longestMatch(kWorkspaceRoots)};
  return decodeCursorPayload(readMembers(r, kCursorKeys));
}

}  // namespace hook
