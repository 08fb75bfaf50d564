/*
 * Checks that the scoped helpers leave the process as they found it, even after several changes in
 * one scope, and that InChild tells a returned text from a failed child.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

// Keeps an unset variable (nullopt) distinct from one set to an empty string.
std::optional<std::string> env(const char* name) {
  const char* value = getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnvTest, PutsBackWhatWasThereBefore) {
  setenv("HB_SUPPORT_SET", "old", 1);
  unsetenv("HB_SUPPORT_UNSET");
  {
    harness::ScopedEnv scoped("HB_SUPPORT_SET", nullptr);
    scoped.Set("HB_SUPPORT_UNSET", "one");
    // Set a second time on purpose: restoring in the wrong order would leave "one" behind instead
    // of unsetting the variable.
    scoped.Set("HB_SUPPORT_UNSET", std::optional<std::string>("two"));
    scoped.Set("HB_SUPPORT_SET", "new");
    EXPECT_EQ(env("HB_SUPPORT_SET"), "new");
    EXPECT_EQ(env("HB_SUPPORT_UNSET"), "two");
  }
  EXPECT_EQ(env("HB_SUPPORT_SET"), "old");
  EXPECT_EQ(env("HB_SUPPORT_UNSET"), std::nullopt);
  unsetenv("HB_SUPPORT_SET");
}

TEST(ScopedCwdTest, ComesBackToTheFirstDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  harness::TempDir dir;
  {
    harness::ScopedCwd cwd(dir.path());
    cwd.Enter("/");
    EXPECT_EQ(std::filesystem::current_path(), "/");
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST(InChildTest, HandsBackTheChildsTextOrSaysItFailed) {
  const pid_t parent = getpid();
  EXPECT_EQ(harness::InChild([&] { return std::string(getpid() == parent ? "same" : "child"); }),
            "child");
  // The body ends the child itself with status 7, so no text is ever written.
  EXPECT_EQ(harness::InChild([]() -> std::string { _exit(7); }), "<child failed>");
  // Only root can change to another user, so the unprivileged case is checked only then.
  if (geteuid() == 0) {
    EXPECT_EQ(harness::InChild([] { return std::to_string(geteuid()); }, true),
              std::to_string(harness::kUnprivilegedUid));
  }
}

}  // namespace
