#include "install/install.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace install {
namespace {

// Sets HOME for one test and puts the old value back afterwards.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = getenv("HOME")) saved_ = home;
  }
  void TearDown() override {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(HomeTest, PathsJoinHomeAndAreCleanedLexically) {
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
    if (c.home) {
      setenv("HOME", c.home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    EXPECT_EQ(CursorHooksPath(), c.cursor) << c.home.value_or("(unset)");
    EXPECT_EQ(ClaudeSettingsPath(), c.claude) << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace install
