/*
 * Checks the path from environment and tmux answer to rendered title: the window query, the
 * fallbacks of the context text, the choice of working directory, and the cleaning of control
 * characters. A FakeRunner stands in for tmux and records each command line, so the tests can also
 * assert that no process was asked for. Tests that depend on TMUX, TMUX_PANE or PWD set or unset
 * them first, since the values of the shell running the tests would change the result.
 */
#include "context/meta.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_runner.h"
#include "test_support.h"

namespace {

using harness::FakeRunner;

// The whole command line expected when no pane is named; with a pane, "-t" and its name come
// before "-p".
const std::vector<std::string> kWindowQuery = {"tmux", "display-message", "-p", "#{q:window_name}"};

using harness::ScopedEnv;

// A temporary directory, by its real path, that the test runs in; the old
// working directory comes back.
struct ScopedDir {
  void Enter(const std::string& dir) const { cwd.Enter(dir); }
  // The order of the members matters: path is computed from tmp, and cwd from path. Destruction
  // runs backwards, so cwd goes before the directory it points into. The path is canonical because
  // getcwd answers without symlinks, and the tests compare whole strings.
  harness::TempDir tmp;
  std::string path = std::filesystem::canonical(tmp.path()).string();
  harness::ScopedCwd cwd{path};
};

// An empty TMUX counts as being outside tmux, so no call is expected there. Trimming covers
// Unicode spaces such as U+2003 and U+00A0 as well as ASCII ones, but leaves the inner double
// space of "my  win". When the runner reports an error, its partial output is dropped.
TEST(TmuxWindowName, AsksTmuxOnlyInsideAndTrimsTheAnswer) {
  const struct {
    std::optional<std::string> tmux;
    std::string out, err, want;
    bool asked;
  } cases[] = {
      {std::nullopt, "win", "", "", false},
      {"", "win", "", "", false},
      {"/tmp/tmux-0/default,1,0", " \t my  win \r\n\v\f", "", "my  win", true},
      {"x", "\xE2\x80\x83win\xC2\xA0\n", "", "win", true},
      {"x", "partial", "exit status 1", "", true},
      {"x", "", "exec: \"tmux\": executable file not found in $PATH", "", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.Set("TMUX", c.tmux);
    // Without this, a pane inherited from the surrounding tmux would add "-t" to the recorded
    // call.
    env.Set("TMUX_PANE", std::nullopt);
    FakeRunner runner(c.out, c.err);
    EXPECT_EQ(context::TmuxWindowName(runner), c.want) << c.out;
    std::vector<std::vector<std::string>> want_calls;
    if (c.asked) want_calls.push_back(kWindowQuery);
    EXPECT_EQ(runner.calls, want_calls) << c.out;
  }
}

// An empty TMUX_PANE behaves like an unset one. Another value is passed on untouched, which the
// row with spaces around "%12" pins down.
TEST(TmuxWindowName, AsksForTheWindowOfTheAgentsOwnPane) {
  const struct {
    std::optional<std::string> pane;
    std::vector<std::string> want_call;
  } cases[] = {
      {std::nullopt, kWindowQuery},
      {"", kWindowQuery},
      {"%3", {"tmux", "display-message", "-t", "%3", "-p", "#{q:window_name}"}},
      {" %12 ", {"tmux", "display-message", "-t", " %12 ", "-p", "#{q:window_name}"}},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.Set("TMUX", "/tmp/tmux-0/default,1,0");
    env.Set("TMUX_PANE", c.pane);
    FakeRunner runner("api\n");
    EXPECT_EQ(context::TmuxWindowName(runner), "api");
    EXPECT_EQ(runner.calls, std::vector<std::vector<std::string>>{c.want_call});
  }
  // A pane name alone is not enough: with TMUX unset, nothing is run even though TMUX_PANE is set.
  ScopedEnv env;
  env.Set("TMUX", std::nullopt);
  env.Set("TMUX_PANE", "%3");
  FakeRunner runner("api");
  EXPECT_EQ(context::TmuxWindowName(runner), "");
  EXPECT_TRUE(runner.calls.empty());
}

// Each row leaves one more source empty, so the next one has to answer. Trailing slashes do not
// count as an element: "/home/u/project///" gives "project", while a path of slashes alone gives
// "/".
TEST(ResolveContext, WindowThenContextThenLastElementOfCWD) {
  const struct {
    std::string window, context, cwd, want;
  } cases[] = {
      {"win", "ctx", "/a/b", "win"},
      {"", "ctx", "/a/b", "ctx"},
      {"", "", "/home/u/project", "project"},
      {"", "", "/home/u/project/", "project"},
      {"", "", "/home/u/project///", "project"},
      {"", "", "/", "/"},
      {"", "", "///", "/"},
      {"", "", ".", "."},
      {"", "", "relative", "relative"},
      {"", "", "a/b", "b"},
  };
  for (const auto& c : cases) {
    context::Meta m{.Agent = "A", .CWD = c.cwd, .Context = c.context, .Event = "stop"};
    EXPECT_EQ(m.ResolveContext(c.window), c.want) << c.cwd;
  }
}

TEST(ResolveContext, EmptyCWDFallsBackToTheWorkingDirectoryThenUnknown) {
  ScopedDir dir;
  ScopedEnv env;
  // With PWD unset the answer has to come from getcwd, which is what fails once the directory is
  // gone.
  env.Set("PWD", std::nullopt);
  std::string work = dir.path + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  dir.Enter(work);
  context::Meta m;
  EXPECT_EQ(m.ResolveContext(""), "work");
  // The process stays inside the removed directory, where getcwd has no path to give, so the last
  // fallback, "unknown", is reached.
  ASSERT_EQ(rmdir(work.c_str()), 0);
  EXPECT_EQ(m.ResolveContext(""), "unknown");
}

// An accepted PWD comes back exactly as written, even with a trailing slash after the link.
// "other" exists but is a different directory, and "link" leads to the right one but is not
// absolute, so both give way to the real path.
TEST(WorkingDirectory, PrefersPWDOnlyWhenItNamesTheSameDirectory) {
  ScopedDir dir;
  std::string real = dir.path + "/real", other = dir.path + "/other", link = dir.path + "/link";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", link.c_str()), 0);
  dir.Enter(real);
  const struct {
    std::optional<std::string> pwd;
    std::string want;
  } cases[] = {
      {link, link},   {link + "/", link + "/"},      {real, real}, {other, real},
      {"link", real}, {dir.path + "/missing", real}, {"", real},   {std::nullopt, real},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.Set("PWD", c.pwd);
    EXPECT_EQ(context::WorkingDirectory(), c.want) << c.pwd.value_or("(unset)");
  }
  ScopedEnv env;
  env.Set("PWD", link);
  // Removing the target leaves the link dangling, so neither PWD nor getcwd can answer.
  ASSERT_EQ(rmdir(real.c_str()), 0);
  EXPECT_EQ(context::WorkingDirectory(), "");
}

TEST(MetaFromEnv, ProgramVariablesWinWhenNonEmpty) {
  ScopedDir dir;
  dir.Enter(dir.path);
  // In the last row the literal is split after \x1b, since a hex escape would otherwise take the
  // "c" that follows as another digit. The bytes 07, C2 9B, 7F and FF after that "c" become four
  // question marks: C2 9B is one character.
  const struct {
    std::optional<std::string> agent, cwd, event;
    context::Meta want;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, {"Claude", dir.path, "", "stop"}},
      {"", "", "", {"Claude", dir.path, "", "stop"}},
      {"Bot", " /no/such/dir ", "IDLE", {"Bot", " /no/such/dir ", "", "IDLE"}},
      // The agent name is cleaned like the context text; the others are not.
      {"X\x1b[2J\x1b"
       "c\x07\xC2\x9B\x7f\xff 项目;{context}",
       "/p/\x1b",
       "e\x1b",
       {"X?[2J?c???? 项目;{context}", "/p/\x1b", "", "e\x1b"}},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.Set("PWD", std::nullopt);
    // Outside tmux the runner's "win" must never be used, so Context is expected empty in every
    // row.
    env.Set("TMUX", std::nullopt);
    env.Set("HARBOR_BELL_AGENT", c.agent);
    env.Set("HARBOR_BELL_CWD", c.cwd);
    env.Set("HARBOR_BELL_EVENT", c.event);
    FakeRunner runner("win");
    context::Meta m = context::MetaFromEnv("Claude", "stop", runner);
    EXPECT_EQ(m.Agent, c.want.Agent);
    EXPECT_EQ(m.CWD, c.want.CWD);
    EXPECT_EQ(m.Context, c.want.Context);
    EXPECT_EQ(m.Event, c.want.Event);
    EXPECT_TRUE(runner.calls.empty());
  }
}

TEST(MetaFromEnv, InsideTmuxAsksOnceForTheWindowName) {
  ScopedEnv env;
  env.Set("TMUX", "/tmp/tmux-0/default,1,0");
  env.Set("TMUX_PANE", std::nullopt);
  env.Set("HARBOR_BELL_CWD", "/srv/app");
  FakeRunner runner("editor\n");
  context::Meta m = context::MetaFromEnv("Cursor", "tool", runner);
  EXPECT_EQ(m.Context, "editor");
  EXPECT_EQ(m.CWD, "/srv/app");
  // The single recorded call shows that the window name costs one process, and the runner's
  // newline is gone from Context.
  EXPECT_EQ(runner.calls, std::vector<std::vector<std::string>>{kWindowQuery});
  EXPECT_EQ(context::Render("{agent} — {context}", m), "Cursor — editor");
}

// Placeholders are matched exactly, so "{Agent}", "{CONTEXT}" and an unclosed "{agent" stay. The
// order of the two passes shows in two rows: agent "x{context}y" with window "w" gives "xwy", but
// window "{agent}" stays literal.
TEST(Render, SubstitutesAgentThenContext) {
  const struct {
    std::string tmpl, agent, window, cwd, want;
  } cases[] = {
      {"", "A", "", "/p/work", ""},
      {"plain title", "A", "", "/p/work", "plain title"},
      {"{agent} — {context}", "Claude", "", "/p/work", "Claude — work"},
      {"{agent}{agent}|{context}", "A", "w", "/p/work", "AA|w"},
      {"{Agent} {CONTEXT} {other} {agent", "A", "w", "/p/work", "{Agent} {CONTEXT} {other} {agent"},
      {"{agent}", "x{context}y", "w", "", "xwy"},
      {"{context}", "A", "{agent}", "", "{agent}"},
      {"{{agent}}", "A", "", "/", "{A}"},
      {"{agent}:{context}", "A;B", "a;b", "", "A;B:a;b"},
  };
  for (const auto& c : cases) {
    context::Meta m{.Agent = c.agent, .CWD = c.cwd, .Context = c.window, .Event = ""};
    EXPECT_EQ(context::Render(c.tmpl, m), c.want) << c.tmpl;
  }
}

TEST(Render, ReplacesControlCharactersInTheContextTextOnly) {
  context::Meta m{
      .Agent = "\x1b[1mA\x07", .CWD = "", .Context = "w\x1b]52;c;eA==\x07x", .Event = ""};
  // The escapes in the template and in Agent pass through; only the ESC and BEL from the window
  // name turn into "?".
  EXPECT_EQ(context::Render("\x1b{agent}|{context}", m), "\x1b\x1b[1mA\x07|w?]52;c;eA==?x");
  // With Context empty the text comes from the directory name, which must be cleaned as well. The
  // stray byte 9B and the two-byte character C2 9D each become one "?".
  m.Context = "";
  m.CWD =
      "/home/u/evil\x9b"
      "31m\xC2\x9D";
  EXPECT_EQ(context::Render("{context}", m), "evil?31m?");
}

// A control character gives one "?" whatever its width, but malformed input gives one for each
// byte: the overlong E0 82 9B and the surrogate ED A0 80 yield three each. The row with an
// embedded NUL passes its length, because a plain literal would end at "a".
TEST(SanitizeContext, ReplacesControlsAndStrayBytes) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain name", "plain name"},
      {std::string("a\0b", 3), "a?b"},
      {"\x01\x07\x08\t\n\x1b\x1f", "???????"},
      {"del\x7f", "del?"},
      {"c1 \xC2\x80 \xC2\x9C \xC2\x9F", "c1 ? ? ?"},
      {"kept \xC2\xA0 \xC2\xA9 \xE2\x80\x94 \xE9\xA1\xB9\xE7\x9B\xAE \xF0\x9F\x94\x94",
       "kept \xC2\xA0 \xC2\xA9 \xE2\x80\x94 \xE9\xA1\xB9\xE7\x9B\xAE \xF0\x9F\x94\x94"},
      {"stray \x80 \x9b \x9c \xff \xC2", "stray ? ? ? ? ?"},
      {"cut \xE9\xA1 end", "cut ?? end"},
      {"overlong \xC0\x9B \xE0\x82\x9B", "overlong ?? ???"},
      {"surrogate \xED\xA0\x80", "surrogate ???"},
      {"replacement \xEF\xBF\xBD", "replacement \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(context::SanitizeContext(c.in), c.want) << c.in;
}

}  // namespace
