#include "hook/payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    std::string message;
  } cases[] = {
      {R"({"stop_hook_active":true,"message":"hi"})", true, "hi"},
      {R"({"Stop_Hook_Active":true,"MESSAGE":"hi"})", true, "hi"},
      {"{\"\xC5\xBFtop_hoo\xE2\x84\xAA_active\":true}", true, ""},
      {"{\"stop_hook_act\xC4\xB0ve\":true}", false, ""},
      // Every character escaped: the longest a matching key can be written.
      {R"({"\u0053\u0074\u006f\u0070\u005f\u0068\u006f\u006f\u006b\u005f\u0061\u0063\u0074)"
       R"(\u0069\u0076\u0065":true,"\u017f\u212a":"x","\u004d\u0065\u0073\u0073\u0061\u0067)"
       R"(\u0065":"m\u00e9"})",
       true, "m\xC3\xA9"},
      {R"({"stop_hook_active ":true,"message_":"x"})", false, ""},
      {R"({"stop_hook_active":"true","message":["x"]})", false, ""},
      {R"({"stop_hook_active":1,"message":1})", false, ""},
      {R"({"stop_hook_active":true,"stop_hook_active":false})", false, ""},
      {R"({"message":"a","MESSAGE":"b","stop_hook_active":false,"STOP_HOOK_ACTIVE":true})", true,
       "b"},
      {R"({"stop_hook_active":true,"stop_hook_active":null,"message":"a","message":null})", true,
       "a"},
      {R"({"stop_hook_active":true,"stop_hook_active":{},"message":"a","message":false})", true,
       "a"},
      {"{\"message\":\"\\ud800 \xff \\u00e9\\ud83d\\udd14\"}", false,
       "\xEF\xBF\xBD \xEF\xBF\xBD \xC3\xA9\xF0\x9F\x94\x94"},
      {R"({"nested":{"stop_hook_active":true},"message":"m"})", false, "m"},
      {R"([{"stop_hook_active":true}])", false, ""},
      {R"({"stop_hook_active":true)", false, ""},
      {"", false, ""},
      {"null", false, ""},
  };
  for (const auto& c : cases) {
    hook::claudePayload p = readClaude(c.text);
    EXPECT_EQ(p.StopHookActive, c.stop_hook_active) << c.text;
    EXPECT_EQ(p.Message, c.message) << c.text;
  }
}

// The values of other keys are passed over however large, before and after
// the keys that count, and whatever their kind.
TEST(ClaudePayload, LargeValuesOfOtherKeys) {
  std::string transcript = "[";
  for (int i = 0; i < 50000; ++i) {
    transcript += R"({"role":"user","stop_hook_active":false,"message":"no"},)";
  }
  transcript += "null]";
  const std::string text = R"({"transcript":)" + transcript +
                           R"(,"stop_hook_active":true,"message":"yes","tail":)" + transcript + "}";
  hook::claudePayload p = readClaude(text);
  EXPECT_TRUE(p.StopHookActive);
  EXPECT_EQ(p.Message, "yes");
  // A malformed value anywhere still makes the whole payload unreadable.
  hook::claudePayload broken = readClaude(text.substr(0, text.size() - 2) + "x}");
  EXPECT_FALSE(broken.StopHookActive);
  EXPECT_EQ(broken.Message, "");
}

TEST(CursorPayload, WorkspaceRoots) {
  using Roots = std::vector<std::string>;
  const struct {
    std::string text;
    Roots roots;
  } cases[] = {
      {R"({"workspace_roots":["/a","/b"]})", {"/a", "/b"}},
      {R"({"WORKSPACE_ROOTS":["/a"]})", {"/a"}},
      {R"({"workspace_roots":[]})", {}},
      {R"({"workspace_roots":[1,null,"/b",["/c"],{}]})", {"", "", "/b", "", ""}},
      {R"({"workspace_roots":"/a"})", {}},
      {R"({"workspace_roots":["/a"],"workspace_roots":["/b"]})", {"/b"}},
      {R"({"workspace_roots":["/a"],"Workspace_Roots":null})", {"/a"}},
      {R"({"workspace_roots":["/a"],"workspace_roots":"/b"})", {"/a"}},
      {R"({"workspace_roots":["/a"],"workspace_roots":[]})", {}},
      {R"({"workspace_roots":["/a"])", {}},
      {"not json", {}},
      {R"({"x":[[[[{"workspace_roots":["/no"]}]]]],"workspace_roots":["/a"],"y":{"a":[1,2]}})",
       {"/a"}},
      {R"({"\u0077orkspace_roots":["/a"]})", {"/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readCursor(c.text).WorkspaceRoots, c.roots) << c.text;
}

}  // namespace
