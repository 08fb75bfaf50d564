/*
 * Checks that both settings paths follow HOME as it is at the time of the call: the rows change or
 * unset the variable one after another in the same process.
 */
#include "install/install.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "test_support.h"

namespace install {
namespace {

// "//home/./bob/../ann" becomes /home/ann: the double slash collapses, "." drops out and ".."
// cancels "bob". An empty HOME and an unset one both give a relative path.
TEST(HomeTest, PathsJoinHomeAndAreCleanedLexically) {
  const struct {
    std::optional<std::string> home;
    std::string cursor, claude;
  } cases[] = {
      {"/home/ann", "/home/ann/.cursor/hooks.json", "/home/ann/.claude/settings.json"},
      {"/home/ann/", "/home/ann/.cursor/hooks.json", "/home/ann/.claude/settings.json"},
      {"//home/./bob/../ann", "/home/ann/.cursor/hooks.json", "/home/ann/.claude/settings.json"},
      {"/", "/.cursor/hooks.json", "/.claude/settings.json"},
      {"relative/home", "relative/home/.cursor/hooks.json", "relative/home/.claude/settings.json"},
      {"", ".cursor/hooks.json", ".claude/settings.json"},
      {std::nullopt, ".cursor/hooks.json", ".claude/settings.json"},
  };
  for (const auto& c : cases) {
    harness::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(CursorHooksPath(), c.cursor) << c.home.value_or("(unset)");
    EXPECT_EQ(ClaudeSettingsPath(), c.claude) << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace install
