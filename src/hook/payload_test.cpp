/*
 * Feeds JSON texts to the two payload readers and checks the field each one keeps. The tables pin
 * down which keys match, which of several values counts, and that malformed input gives the zero
 * payload even after a good value was seen.
 */
#include "hook/payload.h"

#include <gtest/gtest.h>

#include <string>

namespace {

hook::claudePayload readClaude(const std::string& text) {
  io::StringReader in(text);
  return hook::readClaudePayload(in);
}

hook::cursorPayload readCursor(const std::string& text) {
  io::StringReader in(text);
  return hook::readCursorPayload(in);
}

TEST(ClaudePayload, KeysTypesAndDuplicates) {
  const struct {
    std::string text;
    bool stop_hook_active;
  } cases[] = {
      {R"({"stop_hook_active":true,"message":"hi"})", true},
      {R"({"Stop_Hook_Active":true})", true},
      {"{\"\xC5\xBFtop_hoo\xE2\x84\xAA_active\":true}", true},
      {"{\"stop_hook_act\xC4\xB0ve\":true}", false},
      // Every character escaped: the longest a matching key can be written.
      {R"({"\u0053\u0074\u006f\u0070\u005f\u0068\u006f\u006f\u006b\u005f\u0061\u0063\u0074)"
       R"(\u0069\u0076\u0065":true,"\u017f\u212a":"x"})",
       true},
      {R"({"\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f\u017f)"
       R"(\u017f\u017f\u017f\u017f":true})",
       false},
      {R"({"stop_hook_active ":true})", false},
      {R"({"stop_hook_active":"true"})", false},
      {R"({"stop_hook_active":1})", false},
      {R"({"stop_hook_active":[true]})", false},
      {R"({"stop_hook_active":true,"stop_hook_active":false})", false},
      {R"({"stop_hook_active":false,"STOP_HOOK_ACTIVE":true})", true},
      {R"({"stop_hook_active":true,"stop_hook_active":null})", true},
      {R"({"stop_hook_active":true,"stop_hook_active":{}})", true},
      {R"({"stop_hook_active":true,"stop_hook_active":"x","message":["\ud800"]})", true},
      {"{\"message\":\"\\ud800 \xff\",\"stop_hook_active\":true}", true},
      {R"({"nested":{"stop_hook_active":true}})", false},
      {R"([{"stop_hook_active":true}])", false},
      {R"({"stop_hook_active":true)", false},
      {R"({"stop_hook_active":true,"message":"\x"})", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readClaude(c.text).StopHookActive, c.stop_hook_active) << c.text;
}

// The values of other keys are passed over however large, before and after
// the keys that count, and whatever their kind.
TEST(ClaudePayload, LargeValuesOfOtherKeys) {
  std::string transcript = "[";
  // Each element is 56 bytes, so the list comes to about 2.8 MB, and text holds it twice. Its
  // nested stop_hook_active is false: matching keys below the top level would turn the result
  // false.
  for (int i = 0; i < 50000; ++i) {
    transcript += R"({"role":"user","stop_hook_active":false,"message":"no"},)";
  }
  transcript += "null]";
  const std::string text = R"({"transcript":)" + transcript +
                           R"(,"stop_hook_active":true,"message":"yes","tail":)" + transcript + "}";
  // The second check cuts the final "]}" and appends "x}", so the text ends in the malformed
  // "nullx}".
  EXPECT_TRUE(readClaude(text).StopHookActive);
  // A malformed value anywhere still makes the whole payload unreadable.
  EXPECT_FALSE(readClaude(text.substr(0, text.size() - 2) + "x}").StopHookActive);
}

TEST(CursorPayload, FirstWorkspaceRoot) {
  // Stands for HasWorkspaceRoot being false, which must stay distinct from a root that is present
  // but empty.
  const std::string none = "(none)";
  const std::string overlong(hook::kMaxWorkspaceRoot + 1, 'r');
  // Later elements do not stand in for a first one that is no string, so [1,"/b"] gives "". A
  // later duplicate key holding null or a string leaves "/a" in place, but a later [] resets it to
  // none.
  const struct {
    std::string text;
    std::string root;
  } cases[] = {
      {R"({"workspace_roots":["/a","/b"]})", "/a"},
      {R"({"WORKSPACE_ROOTS":["/a"]})", "/a"},
      {R"({"workspace_roots":[]})", none},
      {R"({"workspace_roots":[1,"/b"]})", ""},
      {R"({"workspace_roots":[null]})", ""},
      {R"({"workspace_roots":[["/c"],"/b"]})", ""},
      {R"({"workspace_roots":[{},"/b"]})", ""},
      {R"({"workspace_roots":[""]})", ""},
      {R"({"workspace_roots":"/a"})", none},
      {R"({"workspace_roots":["/a"],"workspace_roots":["/b"]})", "/b"},
      {R"({"workspace_roots":["/a"],"Workspace_Roots":null})", "/a"},
      {R"({"workspace_roots":["/a"],"workspace_roots":"/b"})", "/a"},
      {R"({"workspace_roots":["/a"],"workspace_roots":[]})", none},
      {R"({"workspace_roots":["/a"])", none},
      {R"({"workspace_roots":["/a", x]})", none},
      {"not json", none},
      {R"({"x":[[[[{"workspace_roots":["/no"]}]]]],"workspace_roots":["/a"],"y":{"a":[1,2]}})",
       "/a"},
      {R"({"\u0077orkspace_roots":["/a\u00e9\ud800"]})", "/a\xC3\xA9\xEF\xBF\xBD"},
      {"{\"workspace_roots\":[\"" + std::string(hook::kMaxWorkspaceRoot, 'r') + "\"]}",
       std::string(hook::kMaxWorkspaceRoot, 'r')},
      {"{\"workspace_roots\":[\"" + overlong + "\"]}", ""},
  };
  for (const auto& c : cases) {
    const hook::cursorPayload p = readCursor(c.text);
    EXPECT_EQ(p.HasWorkspaceRoot ? p.WorkspaceRoot : none, c.root) << c.text.substr(0, 80);
  }
}

}  // namespace
