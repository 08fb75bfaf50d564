#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "json/json.h"
#include "program_texts.h"
#include "run_binary.h"

namespace {

namespace fs = std::filesystem;
using harness::kDefaultConfigFile;
using harness::kInstallFlagListing;
using harness::RunResult;
using Tree = std::map<std::string, std::string>;

const std::string kCursor = R"({
  "hooks": {
    "stop": [
      {
        "command": "harbor-bell hook cursor stop"
      }
    ]
  },
  "version": 1
}
)";

const std::string kCursorWithTool = R"({
  "hooks": {
    "afterShellExecution": [
      {
        "command": "harbor-bell hook cursor tool"
      }
    ],
    "stop": [
      {
        "command": "harbor-bell hook cursor stop"
      }
    ]
  },
  "version": 1
}
)";

const std::string kClaude = R"({
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude stop",
            "type": "command"
          }
        ]
      }
    ]
  }
}
)";

const std::string kClaudeWithIdle = R"({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude idle",
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude stop",
            "type": "command"
          }
        ]
      }
    ]
  }
}
)";

const std::string kClaudeThemed = R"({
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude stop",
            "type": "command"
          }
        ]
      }
    ]
  },
  "theme": "dark"
}
)";

// A stop hook of the user's own, as written by hand and as laid out.
const std::string kUserStop =
    R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "say done"}]}]}})";
const std::string kUserStopLaidOut = R"({
  "hooks": {
    "Stop": [
      {
        "hooks": [
          {
            "command": "say done",
            "type": "command"
          }
        ]
      }
    ]
  }
}
)";

// Claude Code's settings as a user's may read: duplicate keys, escapes,
// bytes that are not UTF-8, numbers of every form.
const std::string kRealisticSettings =
    R"js({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "model": "opus",
  "permissions": {
    "defaultMode": "plan", "allow": ["Bash(npm run test:*)", "Read(~/.zshrc)"],
    "deny": ["Read(./.env)"], "defaultMode": "acceptEdits"
  },
  "env": {
  "GREETING": "Tom & Jerry <3", "SEP": "a\u2028b\u2029c", "TAB": "x\ty",
          "SLASH": "a\/b", "CTRL": "\u0001\u001f)js"
    "\x7f"
    R"js(", "RAW": "a)js"
    "\xff"
    R"js(b"},
  "hooks": {
    "PreToolUse": [{"matcher": "Bash", "hooks": [
      {"type": "command", "command": "~/bin/check && echo ok > /dev/null", "timeout": 30}]}],
    "stop": []
  },
  "mcpServers": {"memory": {"command": "npx", "args": ["-y", "@mcp/server-memory"], "env": {}}},
  "statusLine": {"type": "command", "command": "echo \"$PWD\"", "padding": 0},
  "numbers": {"price": 1.50, "huge": 1e400, "big": 12345678901234567890, "one": 1.0,
              "hundred": 1e2, "negzero": -0, "micro": 0.000001, "tiny": 1e-7,
              "sextillion": 1e21, "tenth": 0.1, "exp": 2.5E+3, "neg": -42},
  "unicode": {"cjk": "等待输入", "emoji": "\ud83d\ude00", "accent": "caf\u00e9", "lone": "\ud800"},
  "Empty": {}, "EmptyList": [],
  "nested": [[1, [2, {"deep": [true, false, null]}]], {}],
  "model": "sonnet"
}
)js";

// A Cursor file whose "hooks" is null, with a version of its own.
const std::string kCursorNullHooks = R"({"version": 2, "hooks": null, "other": {"x": [1, "<"]}})";

// Strings and keys that are not text: bytes that are not UTF-8, escaped
// lone surrogates.
const std::string kNotTextSettings =
    "{\"env\": {\"\\ud800\": \"one\", \"\\udc00\": \"two\", \"\\ufffd\": \"three\",\n"
    "  \"K\xff\": \"\\uD83D \\u003c\xc3\", \"K\xfe\": \"\\u003c\"}, \"path\": "
    "\"/tmp/\xe9t\xe9\"}";

// The optional events on.
const std::string kEventsOn = "[events]\ntool = true\nidle = true\n";

// Event keys that hold the user's own values, as written by hand and as
// laid out.
const std::string kCursorUsersHooks =
    R"({"hooks": {"stop": [{"command": "mine stop"}, {"command": "b"}],
    "afterShellExecution": null, "beforeShellExecution": [{"command": "audit"}]}})";
const std::string kClaudeUsersHooks = R"({"hooks": {"Stop": [], "Notification": {"odd": true},
    "PreToolUse": [{"hooks": [{"type": "command", "command": "lint"}]}]}, "theme": "dark"})";
const std::string kCursorUsersHooksLaidOut = R"({
  "hooks": {
    "afterShellExecution": null,
    "beforeShellExecution": [
      {
        "command": "audit"
      }
    ],
    "stop": [
      {
        "command": "mine stop"
      },
      {
        "command": "b"
      }
    ]
  },
  "version": 1
}
)";
const std::string kClaudeUsersHooksLaidOut = R"({
  "hooks": {
    "Notification": {
      "odd": true
    },
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "lint",
            "type": "command"
          }
        ]
      }
    ],
    "Stop": []
  },
  "theme": "dark"
}
)";

// Files that install and uninstall refuse, and why.
const struct RefusedFile {
  std::string content, problem;
} kRefusedFiles[] = {
    {"{\"hooks\": {},}",
     "invalid JSON: invalid character '}' looking for beginning of object key string at line 1, "
     "column 14"},
    {"{}\n{}", "invalid JSON: invalid character '{' after top-level value at line 2, column 1"},
    {"\xef\xbb\xbf{}",
     "invalid JSON: invalid character '\\ufeff' looking for beginning of value at line 1, "
     "column 1"},
    // Only JSON's own white space makes a file count as empty.
    {"\u3000\n",
     "invalid JSON: invalid character '\\u3000' looking for beginning of value at line 1, "
     "column 1"},
    {"\v",
     "invalid JSON: invalid character '\\v' looking for beginning of value at line 1, "
     "column 1"},
    // Valid JSON, but deeper than the reader goes.
    {"{\"a\": " + std::string(1000, '[') + std::string(1000, ']') + "}",
     "nested deeper than 1000 levels"},
    {"\n\n" + std::string(5000, '['), "nested deeper than 1000 levels"},
    {"null", "top-level value is not an object"},
    {"[]", "top-level value is not an object"},
    {"\"text\"", "top-level value is not an object"},
    {" 3\n", "top-level value is not an object"},
    {"{\"hooks\": []}", "\"hooks\" is not an object"},
    {"{\"hooks\": \"stop\"}", "\"hooks\" is not an object"},
    {"{\"hooks\": 1}", "\"hooks\" is not an object"},
    {"{\"hooks\": false}", "\"hooks\" is not an object"},
    {"{\"hooks\": null, \"hooks\": [1]}", "\"hooks\" is not an object"},
};

std::string modeOf(const fs::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  char buf[8];
  snprintf(buf, sizeof buf, "%04o", st.st_mode & 07777);
  return buf;
}

// Everything under root: directories with their mode, links with their text,
// files with their mode and bytes. Comparing trees shows every change,
// including a temporary file left behind.
Tree snapshot(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name + "/"] = "dir " + modeOf(entry.path());
    } else {
      tree[name] = modeOf(entry.path()) + " " + harness::ReadFile(entry.path());
    }
  }
  return tree;
}

Tree freshInstall() {
  return {{".claude/", "dir 0755"},
          {".claude/settings.json", "0644 " + kClaude},
          {".config/", "dir 0755"},
          {".config/harbor-bell/", "dir 0755"},
          {".config/harbor-bell/config.toml", "0644 " + kDefaultConfigFile},
          {".cursor/", "dir 0755"},
          {".cursor/hooks.json", "0644 " + kCursor}};
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override { umask(old_umask_); }

  RunResult Install(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "install");
    return harness::Run({.args = std::move(args), .env = {"HOME=" + home_.path(), "PATH=/x"}});
  }
  // Runs install as an unprivileged user that owns HOME, so that permission
  // bits apply even when the tests run as root.
  RunResult InstallUnprivileged(long file_size_limit = -1) {
    harness::GiveToUnprivileged(home_.path());
    return harness::Run({.args = {"install"},
                         .env = {"HOME=" + home_.path(), "PATH=/x"},
                         .unprivileged = true,
                         .file_size_limit = file_size_limit});
  }
  void MakeDir(const std::string& name, mode_t mode = 0755) { mkdir((home_ / name).c_str(), mode); }
  void Write(const std::string& name, const std::string& content, int mode = 0644) {
    fs::create_directories(fs::path(home_ / name).parent_path());
    harness::WriteFile(home_ / name, content, mode);
  }
  void WriteConfig(const std::string& content) {
    Write(".config/harbor-bell/config.toml", content);
  }
  void ExpectSuccess(const RunResult& r) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  void ExpectFailure(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "harbor-bell: " + message + "\n");
    EXPECT_EQ(r.status, 1);
  }
  Tree Files() { return snapshot(home_.path()); }

  harness::TempDir home_;
  mode_t old_umask_ = 0;
};

TEST_F(InstallTest, FreshHomeGetsTheThreeFilesAndAgainChangesNothing) {
  ExpectSuccess(Install());
  EXPECT_EQ(Files(), freshInstall());
  ExpectSuccess(Install());
  ExpectSuccess(Install({"--all"}));
  EXPECT_EQ(Files(), freshInstall());
}

enum Outcome { kNothing, kKept, kForced };
struct InstallCommandLine {
  std::vector<std::string> args;
  Outcome outcome;
  std::string err;
  int status;
};

std::vector<InstallCommandLine> installCommandLines() {
  return {
      {{}, kKept, "", 0},
      {{"--all"}, kKept, "", 0},
      {{"--all", "--force"}, kForced, "", 0},
      {{"--force", "--all"}, kForced, "", 0},
      {{"-all", "-force=true"}, kForced, "", 0},
      {{"--all", "extra"}, kKept, "", 0},
      {{"--force"}, kNothing, "harbor-bell: use --all\n", 1},
      {{"--all=false"}, kNothing, "harbor-bell: use --all\n", 1},
      {{"extra"}, kNothing, "harbor-bell: use --all\n", 1},
      {{"extra", "--all"}, kNothing, "harbor-bell: use --all\n", 1},
      {{"--force", "false"}, kNothing, "harbor-bell: use --all\n", 1},
      {{"--"}, kNothing, "harbor-bell: use --all\n", 1},
      {{"-all=maybe"},
       kNothing,
       "invalid boolean value \"maybe\" for -all: parse error\n" + kInstallFlagListing,
       2},
      {{"-x", "--all"}, kNothing, "flag provided but not defined: -x\n" + kInstallFlagListing, 2},
      {{"--help"}, kNothing, kInstallFlagListing, 0},
      {{"-h", "--all"}, kNothing, kInstallFlagListing, 0},
  };
}

// A command line, as a case of a table prints itself.
std::string argsWords(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += arg + " ";
  return harness::CaseWords(text);
}

void PrintTo(const InstallCommandLine& c, std::ostream* os) {
  *os << argsWords(c.args);
}

class InstallCommandLineTest : public InstallTest,
                               public ::testing::WithParamInterface<InstallCommandLine> {};

TEST_P(InstallCommandLineTest, CommandLine) {
  const InstallCommandLine& c = GetParam();
  harness::TempDir home;
  harness::WriteFile(home / "user.json", kUserStop);
  mkdir((home / ".claude").c_str(), 0755);
  harness::WriteFile(home / ".claude/settings.json", kUserStop);
  Tree before = snapshot(home.path());
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "install");
  RunResult r = harness::Run({.args = args, .env = {"HOME=" + home.path(), "PATH=/x"}});
  std::string where = ::testing::PrintToString(c.args);
  EXPECT_EQ(r.out, "") << where;
  EXPECT_EQ(r.err, c.err) << where;
  EXPECT_EQ(r.status, c.status) << where;
  Tree want = before;
  if (c.outcome != kNothing) {
    want = freshInstall();
    want["user.json"] = "0644 " + kUserStop;
    if (c.outcome == kKept) want[".claude/settings.json"] = "0644 " + kUserStopLaidOut;
  }
  EXPECT_EQ(snapshot(home.path()), want) << where;
}

INSTANTIATE_TEST_SUITE_P(Args, InstallCommandLineTest, ::testing::ValuesIn(installCommandLines()),
                         harness::CaseNamer());

TEST_F(InstallTest, MergesARealisticSettingsFileKeepingEveryValue) {
  const std::string want =
      R"js({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "Empty": {},
  "EmptyList": [],
  "env": {
    "CTRL": "\u0001\u001f)js"
      "\x7f"
      R"js(",
    "GREETING": "Tom \u0026 Jerry \u003c3",
    "RAW": "a)js"
      "\xff"
      R"js(b",
    "SEP": "a\u2028b\u2029c",
    "SLASH": "a/b",
    "TAB": "x\ty"
  },
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "~/bin/check \u0026\u0026 echo ok \u003e /dev/null",
            "timeout": 30,
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude stop",
            "type": "command"
          }
        ]
      }
    ],
    "stop": []
  },
  "mcpServers": {
    "memory": {
      "args": [
        "-y",
        "@mcp/server-memory"
      ],
      "command": "npx",
      "env": {}
    }
  },
  "model": "sonnet",
  "nested": [
    [
      1,
      [
        2,
        {
          "deep": [
            true,
            false,
            null
          ]
        }
      ]
    ],
    {}
  ],
  "numbers": {
    "big": 12345678901234567890,
    "exp": 2500,
    "huge": 1e400,
    "hundred": 100,
    "micro": 0.000001,
    "neg": -42,
    "negzero": -0,
    "one": 1,
    "price": 1.5,
    "sextillion": 1e+21,
    "tenth": 0.1,
    "tiny": 1e-7
  },
  "permissions": {
    "allow": [
      "Bash(npm run test:*)",
      "Read(~/.zshrc)"
    ],
    "defaultMode": "acceptEdits",
    "deny": [
      "Read(./.env)"
    ]
  },
  "statusLine": {
    "command": "echo \"$PWD\"",
    "padding": 0,
    "type": "command"
  },
  "unicode": {
    "accent": "café",
    "cjk": "等待输入",
    "emoji": "😀",
    "lone": "\ud800"
  }
}
)js";
  Write(".claude/settings.json", kRealisticSettings);
  Write(".cursor/hooks.json", kCursorNullHooks);
  ExpectSuccess(Install());
  Tree expected = freshInstall();
  expected[".claude/settings.json"] = "0644 " + want;
  expected[".cursor/hooks.json"] = R"(0644 {
  "hooks": {
    "stop": [
      {
        "command": "harbor-bell hook cursor stop"
      }
    ]
  },
  "other": {
    "x": [
      1,
      "\u003c"
    ]
  },
  "version": 2
}
)";
  EXPECT_EQ(Files(), expected);
  // The second run reads back what the first wrote and changes nothing.
  ExpectSuccess(Install());
  EXPECT_EQ(Files(), expected);
}

// Strings and keys that are not text (bytes that are not UTF-8, escaped lone
// surrogates) keep their bytes, escapes and all, and keys that differ only
// there stay apart; the text around them follows the layout rules.
TEST_F(InstallTest, StringsThatAreNotTextKeepTheirBytes) {
  Write(".claude/settings.json", kNotTextSettings);
  const std::string want =
      "{\n"
      "  \"env\": {\n"
      "    \"\xef\xbf\xbd\": \"three\",\n"
      "    \"K\xfe\": \"\\u003c\",\n"
      "    \"K\xff\": \"\\uD83D \\u003c\xc3\",\n"
      "    \"\\ud800\": \"one\",\n"
      "    \"\\udc00\": \"two\"\n"
      "  },\n"
      "  \"hooks\": {\n"
      "    \"Stop\": [\n"
      "      {\n"
      "        \"hooks\": [\n"
      "          {\n"
      "            \"command\": \"harbor-bell hook claude stop\",\n"
      "            \"type\": \"command\"\n"
      "          }\n"
      "        ]\n"
      "      }\n"
      "    ]\n"
      "  },\n"
      "  \"path\": \"/tmp/\xe9t\xe9\"\n"
      "}\n";
  ExpectSuccess(Install());
  Tree expected = freshInstall();
  expected[".claude/settings.json"] = "0644 " + want;
  EXPECT_EQ(Files(), expected);
  ExpectSuccess(Install());
  EXPECT_EQ(Files(), expected);
}

TEST_F(InstallTest, ForceReplacesOnlyTheRegisteredKeys) {
  const std::string config = kEventsOn;
  WriteConfig(config);
  Write(".cursor/hooks.json", kCursorUsersHooks);
  Write(".claude/settings.json", kClaudeUsersHooks);
  const std::string cursor_forced = R"({
  "hooks": {
    "afterShellExecution": [
      {
        "command": "harbor-bell hook cursor tool"
      }
    ],
    "beforeShellExecution": [
      {
        "command": "audit"
      }
    ],
    "stop": [
      {
        "command": "harbor-bell hook cursor stop"
      }
    ]
  },
  "version": 1
}
)";
  const std::string claude_forced = R"({
  "hooks": {
    "Notification": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude idle",
            "type": "command"
          }
        ]
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "lint",
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude stop",
            "type": "command"
          }
        ]
      }
    ]
  },
  "theme": "dark"
}
)";
  Tree want = freshInstall();
  want[".config/harbor-bell/config.toml"] = "0644 " + config;
  ExpectSuccess(Install());
  want[".cursor/hooks.json"] = "0644 " + kCursorUsersHooksLaidOut;
  want[".claude/settings.json"] = "0644 " + kClaudeUsersHooksLaidOut;
  EXPECT_EQ(Files(), want);
  ExpectSuccess(Install({"--all", "--force"}));
  want[".cursor/hooks.json"] = "0644 " + cursor_forced;
  want[".claude/settings.json"] = "0644 " + claude_forced;
  EXPECT_EQ(Files(), want);
}

TEST_F(InstallTest, OptionalEntriesFollowTheConfiguration) {
  const struct {
    std::string config, cursor, claude;
  } cases[] = {
      {"[events]\ntool = true\nidle = true\n", kCursorWithTool, kClaudeWithIdle},
      {"[EVENTS]\nTool = true\n", kCursorWithTool, kClaude},
      {"[events]\nidle = true\nstop = false\n", kCursor, kClaudeWithIdle},
      // A configuration that fails to load switches everything off.
      {"[events]\nidle = true\ntool = true\nstop = \"yes\"\n", kCursor, kClaude},
      {"[events\nidle = true\n", kCursor, kClaude},
  };
  for (const auto& c : cases) {
    harness::TempDir home;
    mkdir((home / ".config").c_str(), 0755);
    mkdir((home / ".config/harbor-bell").c_str(), 0755);
    harness::WriteFile(home / ".config/harbor-bell/config.toml", c.config);
    RunResult r = harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
    ExpectSuccess(r);
    Tree want = freshInstall();
    want[".config/harbor-bell/config.toml"] = "0644 " + c.config;
    want[".cursor/hooks.json"] = "0644 " + c.cursor;
    want[".claude/settings.json"] = "0644 " + c.claude;
    EXPECT_EQ(snapshot(home.path()), want) << c.config;
  }
}

// Each file of kRefusedFiles at each agent's path, as a test of its own.
using RefusedFileAt = std::tuple<RefusedFile, std::string>;

const auto kRefusedFilesAtEachPath =
    ::testing::Combine(::testing::ValuesIn(kRefusedFiles),
                       ::testing::Values(".cursor/hooks.json", ".claude/settings.json"));

void PrintTo(const RefusedFileAt& c, std::ostream* os) {
  const auto& [refused, file] = c;
  *os << harness::CaseWords(file.substr(1, 6) + " " + refused.problem);
}

class InstallRefusedFileTest : public InstallTest,
                               public ::testing::WithParamInterface<RefusedFileAt> {};

TEST_P(InstallRefusedFileTest, RefusesFilesItCannotUnderstandAndLeavesThemAlone) {
  const auto& [c, file] = GetParam();
  harness::TempDir home;
  fs::create_directories(fs::path(home / file).parent_path());
  harness::WriteFile(home / file, c.content, 0600);
  RunResult r = harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
  EXPECT_EQ(r.out, "") << c.content;
  EXPECT_EQ(r.err, "harbor-bell: " + home / file + ": " + c.problem + "\n") << c.content;
  EXPECT_EQ(r.status, 1) << c.content;
  // The file stays as it was; a refused Cursor file also ends the install.
  Tree want = freshInstall();
  want[file] = "0600 " + c.content;
  if (file == ".cursor/hooks.json") {
    want.erase(".claude/");
    want.erase(".claude/settings.json");
  }
  EXPECT_EQ(snapshot(home.path()), want) << c.content;
}

INSTANTIATE_TEST_SUITE_P(Files, InstallRefusedFileTest, kRefusedFilesAtEachPath,
                         harness::CaseNamer());

TEST_F(InstallTest, ADirectoryAtTheSettingsPathIsRefused) {
  MakeDir(".claude");
  MakeDir(".claude/settings.json");
  ExpectFailure(Install(), home_ / ".claude/settings.json" + ": not a regular file");
  Tree want = freshInstall();
  want.erase(".claude/settings.json");
  want[".claude/settings.json/"] = "dir 0755";
  EXPECT_EQ(Files(), want);
}

// A named pipe or a terminal (a link to one) at any of the three paths never
// blocks: an agent's file is refused at once and left as it is; the
// configuration counts as failing to load, as for any file that cannot be
// read.
TEST_F(InstallTest, ANamedPipeOrATerminalIsRefusedAtOnce) {
  const int pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  ASSERT_EQ(grantpt(pty), 0);
  ASSERT_EQ(unlockpt(pty), 0);
  const std::string terminal = ptsname(pty);
  const struct {
    std::string file, err;
  } cases[] = {
      {".config/harbor-bell/config.toml", ""},
      {".cursor/hooks.json", "harbor-bell: {}: not a regular file\n"},
      {".claude/settings.json", "harbor-bell: {}: not a regular file\n"},
  };
  for (bool pipe : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file + (pipe ? " pipe" : " terminal"));
      harness::TempDir home;
      fs::create_directories(fs::path(home / c.file).parent_path());
      if (pipe) {
        ASSERT_EQ(mkfifo((home / c.file).c_str(), 0644), 0);
      } else {
        ASSERT_EQ(symlink(terminal.c_str(), (home / c.file).c_str()), 0);
      }
      RunResult r = harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
      std::string err = c.err;
      if (!err.empty()) err.replace(err.find("{}"), 2, home / c.file);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.status, err.empty() ? 0 : 1);
      Tree want = freshInstall();
      want.erase(c.file);
      if (c.file == ".cursor/hooks.json") {
        want.erase(".claude/");
        want.erase(".claude/settings.json");
      }
      struct stat st {};
      lstat((home / c.file).c_str(), &st);
      EXPECT_TRUE(pipe ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));  // still there, as it was
      unlink((home / c.file).c_str());
      EXPECT_EQ(snapshot(home.path()), want);
    }
  }
  close(pty);
}

// Files beyond the bounds are refused rather than read whole: 64 MiB for a
// settings file; 1 MiB for the configuration, which then fails to load (a
// link to /dev/zero included) and leaves only the always-registered entries.
TEST_F(InstallTest, AFileTooLargeIsRefused) {
  const std::string settings = home_ / ".claude/settings.json";
  Write(".claude/settings.json", "");
  ASSERT_EQ(truncate(settings.c_str(), (off_t(64) << 20) + 1), 0);
  ExpectFailure(Install(), settings + ": file too large");
  EXPECT_EQ(fs::file_size(settings), (uintmax_t(64) << 20) + 1);

  // A file far within the bound whose written layout would pass it: 90 KB
  // of arrays nested 900 deep, each level on lines of their own, indented
  // by its depth, take 80 MB. The next run would refuse what was written,
  // so it is not written.
  const std::string nested = std::string(900, '[') + "0" + std::string(900, ']');
  std::string deep = "{\"a\":[" + nested;
  for (int i = 1; i < 50; ++i) deep += "," + nested;
  deep += "]}";
  Write(".claude/settings.json", deep);
  ExpectFailure(Install(), settings + ": file too large");
  EXPECT_EQ(harness::ReadFile(settings), deep);

  for (std::string config : {"link", "large"}) {
    harness::TempDir home;
    fs::create_directories(home / ".config/harbor-bell");
    const std::string path = home / ".config/harbor-bell/config.toml";
    if (config == "link") {
      symlink("/dev/zero", path.c_str());
    } else {
      harness::WriteFile(path, "[events]\nidle = true\n" + std::string(1 << 20, '#'));
    }
    RunResult r = harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
    ExpectSuccess(r);
    EXPECT_EQ(harness::ReadFile(home / ".claude/settings.json"), kClaude) << config;
    EXPECT_EQ(harness::ReadFile(home / ".cursor/hooks.json"), kCursor) << config;
  }
}

TEST_F(InstallTest, AnUnreadableFileIsRefused) {
  Write(".cursor/hooks.json", "{}", 0200);
  ExpectFailure(InstallUnprivileged(),
                "open " + home_ / ".cursor/hooks.json" + ": permission denied");
  EXPECT_EQ(modeOf(home_ / ".cursor/hooks.json"), "0200");
  EXPECT_FALSE(harness::Exists(home_ / ".claude"));
  EXPECT_EQ(fs::file_size(home_ / ".cursor/hooks.json"), 2u);
}

TEST_F(InstallTest, AReadOnlyFileIsNotRewritten) {
  Write(".claude/settings.json", "{}", 0444);
  ExpectFailure(InstallUnprivileged(),
                "open " + home_ / ".claude/settings.json" + ": permission denied");
  Tree want = freshInstall();
  want[".claude/settings.json"] = "0444 {}";
  EXPECT_EQ(Files(), want);
}

TEST_F(InstallTest, AFileInPlaceOfTheConfigDirectoryStopsBeforeTheAgentsFiles) {
  Write(".config", "");
  ExpectFailure(Install(), "mkdir " + home_ / ".config" + ": not a directory");
  EXPECT_EQ(Files(), (Tree{{".config", "0644 "}}));
}

TEST_F(InstallTest, AFileInPlaceOfTheCursorDirectoryStopsTheInstall) {
  Write(".cursor", "not a directory");
  ExpectFailure(Install(), "mkdir " + home_ / ".cursor" + ": not a directory");
  Tree want = freshInstall();
  want.erase(".cursor/");
  want.erase(".cursor/hooks.json");
  want.erase(".claude/");
  want.erase(".claude/settings.json");
  want[".cursor"] = "0644 not a directory";
  EXPECT_EQ(Files(), want);
}

TEST_F(InstallTest, LinksAndPermissionBitsAreKept) {
  MakeDir(".claude");
  MakeDir("dotfiles");
  Write("dotfiles/claude.json", "{}", 0600);
  symlink("../dotfiles/claude.json", (home_ / ".claude/settings.json").c_str());
  Write(".cursor/hooks.json", "{}", 0640);
  ExpectSuccess(Install());
  Tree want = freshInstall();
  want[".claude/settings.json"] = "link ../dotfiles/claude.json";
  want["dotfiles/"] = "dir 0755";
  want["dotfiles/claude.json"] = "0600 " + kClaude;
  want[".cursor/hooks.json"] = "0640 " + kCursor;
  EXPECT_EQ(Files(), want);
}

// A hooks file switched off by linking it to the null device: the device
// takes the text and stays a device, as it would for any other writer.
TEST_F(InstallTest, ALinkToADeviceWritesThroughTheDevice) {
  MakeDir("dev");
  if (mknod((home_ / "dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot create a device node here";
  }
  chmod((home_ / "dev/null").c_str(), 0666);
  MakeDir(".cursor");
  symlink("../dev/null", (home_ / ".cursor/hooks.json").c_str());
  ExpectSuccess(Install());
  Tree want = freshInstall();
  want[".cursor/hooks.json"] = "link ../dev/null";
  want["dev/"] = "dir 0755";
  want["dev/null"] = "0666 ";
  EXPECT_EQ(Files(), want);
  struct stat st {};
  lstat((home_ / "dev/null").c_str(), &st);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

ino_t inode(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_ino;
}

// In a directory where no file may be created, a missing file cannot be
// created, and a writable file is not rewritten either: a rewrite in place
// needs a backup beside the file, so that a kill cannot leave it cut short.
TEST_F(InstallTest, AReadOnlyDirectoryIsRefused) {
  Write(".claude/settings.json", "{\"theme\": \"dark\"}", 0644);
  chmod((home_ / ".claude").c_str(), 0555);
  MakeDir(".cursor", 0555);
  ExpectFailure(InstallUnprivileged(),
                "create temporary file in " + home_ / ".cursor" + ": permission denied");
  chmod((home_ / ".cursor").c_str(), 0755);
  ExpectFailure(InstallUnprivileged(),
                "create backup file in " + home_ / ".claude" + ": permission denied");
  Tree want = freshInstall();
  want[".claude/"] = "dir 0555";
  want[".claude/settings.json"] = "0644 {\"theme\": \"dark\"}";
  EXPECT_EQ(Files(), want);
}

// Replacing loses nothing the file has: a second hard link keeps sharing it,
// and extended attributes and ACLs stay, as do the permission bits.
TEST_F(InstallTest, HardLinksAttributesAndAclsAreKept) {
  Write(".claude/settings.json", "{\"theme\": \"dark\"}", 0640);
  Write("backup.json", "");
  fs::remove(home_ / "backup.json");
  ASSERT_EQ(link((home_ / ".claude/settings.json").c_str(), (home_ / "backup.json").c_str()), 0);
  Write(".cursor/hooks.json", "{}", 0600);
  const std::string hooks = home_ / ".cursor/hooks.json";
  ASSERT_TRUE(harness::Exists("/usr/bin/setfattr") && harness::Exists("/usr/bin/getfattr") &&
              harness::Exists("/usr/bin/setfacl"))
      << "setfattr, getfattr and setfacl are missing: install the packages attr and acl";
  RunResult attr = harness::Run(
      {.args = {"-n", "user.origin", "-v", "dotfiles", hooks}, .program = "/usr/bin/setfattr"});
  RunResult acl =
      harness::Run({.args = {"-m", "u:65534:rw", hooks}, .program = "/usr/bin/setfacl"});
  if (attr.status != 0 || acl.status != 0) {
    GTEST_SKIP() << "this file system takes no user attributes or access lists: " << attr.err
                 << acl.err;
  }
  auto attributes = [&] {
    return harness::Run({.args = {"-d", "-m", "-", "--absolute-names", hooks},
                         .program = "/usr/bin/getfattr"})
        .out;
  };
  auto acls = [&] {
    return harness::Run({.args = {"--absolute-names", hooks}, .program = "/usr/bin/getfacl"}).out;
  };
  const std::string attributes_before = attributes(), acls_before = acls();
  ExpectSuccess(Install());
  EXPECT_EQ(attributes(), attributes_before);
  EXPECT_EQ(acls(), acls_before);
  EXPECT_NE(acls_before.find("user:nobody:rw-"), std::string::npos) << acls_before;
  Tree want = freshInstall();
  want[".claude/settings.json"] = "0640 " + kClaudeThemed;
  want["backup.json"] = "0640 " + kClaudeThemed;
  want[".cursor/hooks.json"] = "0660 " + kCursor;  // the ACL's mask shows as the group bits
  EXPECT_EQ(Files(), want);
  EXPECT_EQ(inode(home_ / ".claude/settings.json"), inode(home_ / "backup.json"));
}

// A file that another program holds open for writing and that reads empty
// is that program in the middle of a save, however long it takes: install
// looks again for a while, then gives up on the file, leaving it as it is. (Whether a file is open
// for writing shows only to its owner.)
TEST_F(InstallTest, AFileThatStaysMidSaveIsLeftAsItIs) {
  Write(".claude/settings.json", "");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t saver = fork();
  if (saver == 0) {
    close(fds[1]);
    int fd = open((home_ / ".claude/settings.json").c_str(), O_WRONLY);
    char byte;
    (void)!read(fds[0], &byte, 1);  // until the test is done
    close(fd);
    _exit(0);
  }
  close(fds[0]);
  RunResult r = Install();
  close(fds[1]);
  waitpid(saver, nullptr, 0);
  ExpectFailure(r, home_ / ".claude/settings.json" +
                       ": another program is in the middle of saving this file");
  Tree want = freshInstall();
  want[".claude/settings.json"] = "0644 ";
  EXPECT_EQ(Files(), want);
}

// An existing file keeps its owner: a root-owned file that the user may
// write, in the user's directory, is rewritten in place rather than replaced
// by a file of the user's.
TEST_F(InstallTest, AFileOfAnotherOwnerKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another owner";
  Write(".claude/settings.json", "{\"theme\": \"dark\"}", 0666);
  harness::GiveToUnprivileged(home_.path());
  chown((home_ / ".claude/settings.json").c_str(), 0, 0);
  chmod((home_ / ".claude/settings.json").c_str(), 0666);
  ExpectSuccess(harness::Run(
      {.args = {"install"}, .env = {"HOME=" + home_.path(), "PATH=/x"}, .unprivileged = true}));
  struct stat st {};
  lstat((home_ / ".claude/settings.json").c_str(), &st);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(harness::ReadFile(home_ / ".claude/settings.json"), kClaudeThemed);
  EXPECT_EQ(modeOf(home_ / ".claude/settings.json"), "0666");
}

TEST_F(InstallTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const std::string settings =
      "{\"permissions\": {\"allow\": [\"" + std::string(600, 'x') + "\"]}}";
  Write(".claude/settings.json", settings, 0600);
  ExpectFailure(InstallUnprivileged(700),
                "write " + home_ / ".claude/settings.json" + ": file too large");
  Tree want = freshInstall();
  want[".claude/settings.json"] = "0600 " + settings;
  EXPECT_EQ(Files(), want);
}

// A backup that an interrupted install left beside a settings file that the
// user has saved since: whatever the file holds, even a slip that does not
// parse, it is the newest text, so install changes neither and names both.
TEST_F(InstallTest, ALeftoverBackupIsNeverPouredOverWhatTheUserSaved) {
  const std::string earlier = "{\"theme\": \"dark\", \"user\": \"keep\"}";
  for (const std::string& newer :
       {std::string("{\"theme\": \"light\", \"user\": \"keep\",}"), std::string("{}"),
        std::string("\n"), std::string("{\"hooks\":[1,2]}"), std::string("[1, 2]"),
        std::string("{\"theme\": \"light\", \"user\": \"keep\"}")}) {
    SCOPED_TRACE(newer);
    harness::TempDir home;
    fs::create_directories(home / ".claude");
    harness::WriteFile(home / ".claude/settings.json", newer);
    harness::WriteFile(home / ".claude/.settings.json.harbor-bell-backup", earlier, 0600);
    RunResult r = harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "harbor-bell: " + home / ".claude/settings.json" + ": " +
                         home / ".claude/.settings.json.harbor-bell-backup" +
                         " holds an earlier version of this file (left by an interrupted "
                         "install): compare the two and remove it\n");
    EXPECT_EQ(r.status, 1);
    Tree want = freshInstall();
    want[".claude/settings.json"] = "0644 " + newer;
    want[".claude/.settings.json.harbor-bell-backup"] = "0600 " + earlier;
    EXPECT_EQ(snapshot(home.path()), want);
  }
}

// A settings file with a second hard link, rewritten in place, on a file
// system that has room for its backup but not for its new content, and
// under a file-size limit just below that content's length: install fails
// before a byte of the file changes, and leaves nothing beside it.
TEST_F(InstallTest, AFullDiskOrAFileSizeLimitLeavesTheFileAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  // Written without blanks; install's layout makes it about 40 % longer.
  std::string settings = "{\"permissions\":{\"allow\":[";
  for (int i = 0; i < 17000; ++i) {
    settings += (i ? ",\"Bash(cmd" : "\"Bash(cmd") + std::to_string(10000 + i) + ")\"";
  }
  settings += "]},\"user\":\"keep\"}";
  auto setUp = [&](const std::string& home) {
    fs::create_directories(home + "/.claude");
    harness::WriteFile(home + "/.claude/settings.json", settings);
    return link((home + "/.claude/settings.json").c_str(), (home + "/.claude/shared.json").c_str());
  };
  size_t new_size = 0;
  {
    harness::TempDir roomy;
    ASSERT_EQ(setUp(roomy.path()), 0);
    ExpectSuccess(harness::Run({.args = {"install"}, .env = {"HOME=" + roomy.path()}}));
    new_size = fs::file_size(roomy / ".claude/settings.json");
  }
  ASSERT_GT(new_size, settings.size() + 100000);
  // What is left afterwards: the error, whether the file is as it was, the
  // names beside it.
  auto outcome = [&](const std::string& home, const RunResult& r) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home + "/.claude")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string text = r.err + "exit " + std::to_string(r.status);
    text += harness::ReadFile(home + "/.claude/settings.json") == settings ? ", as it was:"
                                                                           : ", changed:";
    for (const std::string& name : names) text += " " + name;
    return text;
  };
  const std::string small = home_ / "small";
  const std::string full = harness::InChild([&] {
    mkdir(small.c_str(), 0755);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=600k") != 0) {
      return std::string("cannot mount a tmpfs");
    }
    if (setUp(small) != 0) return std::string("cannot link");
    return outcome(small, harness::Run({.args = {"install"}, .env = {"HOME=" + small}}));
  });
  EXPECT_EQ(full, "harbor-bell: write " + small + "/.claude/settings.json" +
                      ": no space left on device\nexit 1, as it was: settings.json shared.json");
  const std::string limited = home_ / "limited";
  ASSERT_EQ(setUp(limited), 0);
  RunResult r = harness::Run(
      {.args = {"install"}, .env = {"HOME=" + limited}, .file_size_limit = long(new_size) - 1});
  EXPECT_EQ(outcome(limited, r),
            "harbor-bell: write " + limited + "/.claude/settings.json" +
                ": file too large\nexit 1, as it was: settings.json shared.json");
}

TEST_F(InstallTest, WithoutHomeTheFilesGoUnderTheWorkingDirectory) {
  ExpectSuccess(harness::Run({.args = {"install"}, .env = {}, .cwd = home_.path()}));
  EXPECT_EQ(Files(), freshInstall());
}

// What install writes into Claude Code's settings must pass the published
// schema of that file.
TEST_F(InstallTest, ClaudeSettingsPassThePublishedSchema) {
  const std::string schema =
      harness::SourceDir() + "/tests/schemas/claude-code-settings.schema.json";
  ASSERT_TRUE(harness::Exists(schema)) << "no schema at " << schema;
  const std::string check =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "for e in jsonschema.Draft7Validator(schema).iter_errors(json.load(open(sys.argv[2]))):\n"
      "    print(e.message)\n";
  RunResult probe =
      harness::Run({.args = {"-c", "import jsonschema"}, .program = "/usr/bin/python3"});
  ASSERT_EQ(probe.status, 0) << "python3-jsonschema is not installed: " << probe.err;
  for (std::string config : {"", "[events]\nidle = true\n"}) {
    harness::TempDir home;
    if (!config.empty()) {
      fs::create_directories(home / ".config/harbor-bell");
      harness::WriteFile(home / ".config/harbor-bell/config.toml", config);
    }
    ExpectSuccess(harness::Run({.args = {"install"}, .env = {"HOME=" + home.path()}}));
    const std::string settings = home / ".claude/settings.json";
    EXPECT_EQ(harness::ReadFile(settings), config.empty() ? kClaude : kClaudeWithIdle);
    RunResult r =
        harness::Run({.args = {"-c", check, schema, settings}, .program = "/usr/bin/python3"});
    EXPECT_EQ(r.out, "") << config;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

const std::string kUninstallFlagListing = "Usage of uninstall:\n";

class UninstallTest : public InstallTest {
 protected:
  RunResult Uninstall(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "uninstall");
    return harness::Run({.args = std::move(args), .env = {"HOME=" + home_.path(), "PATH=/x"}});
  }
};

// The document as the writer lays it out: the same JSON, keys sorted,
// duplicates resolved.
std::string laidOut(const std::string& text) {
  return json::Encode(json::Parse(text).value()) + "\n";
}

// Install, then uninstall, gives back each document: byte for byte where it
// was laid out already, laid out otherwise. Only a "hooks" object that was
// empty (or null) before is gone, and the "version" that install gives a
// Cursor file stays. The configuration file install wrote stays too.
struct SettingsFixture {
  std::string config;                         // empty: none, install writes the default
  std::optional<std::string> cursor, claude;  // nullopt: no file
  // nullopt: the original, laid out
  std::optional<std::string> cursor_after = std::nullopt, claude_after = std::nullopt;
};

std::vector<SettingsFixture> settingsFixtures() {
  const std::string version = "{\n  \"version\": 1\n}\n";
  return {
      {"", std::nullopt, std::nullopt, version, "{}\n"},
      {kEventsOn, std::nullopt, std::nullopt, version, "{}\n"},
      {kEventsOn, "{}", "{}", version, "{}\n"},
      {"", "", " \n", version, "{}\n"},
      {"", R"({"hooks": {}, "version": 1})", R"({"hooks": {}})", version, "{}\n"},
      {"", kCursorNullHooks, kRealisticSettings,
       "{\n  \"other\": {\n    \"x\": [\n      1,\n      \"\\u003c\"\n    ]\n  },\n"
       "  \"version\": 2\n}\n"},
      {kEventsOn, std::nullopt, kRealisticSettings, version},
      {"", std::nullopt, kNotTextSettings, version},
      {"", std::nullopt, kUserStop, version},
      {"", kCursor, kUserStopLaidOut, version, kUserStopLaidOut},
      {kEventsOn, kCursorUsersHooks, kClaudeUsersHooks, kCursorUsersHooksLaidOut},
      {kEventsOn, kCursorUsersHooksLaidOut, kClaudeUsersHooksLaidOut, kCursorUsersHooksLaidOut,
       kClaudeUsersHooksLaidOut},
      {"", R"({"version": 1, "hooks": {"beforeShellExecution": [{"command": "audit"}]}})",
       kClaudeThemed, std::nullopt, "{\n  \"theme\": \"dark\"\n}\n"},
  };
}

// What tells a settings fixture apart.
std::string describe(const SettingsFixture& c) {
  return c.config + " | " + c.cursor.value_or("(none)").substr(0, 60) + " | " +
         c.claude.value_or("(none)").substr(0, 60);
}

void PrintTo(const SettingsFixture& c, std::ostream* os) {
  *os << harness::CaseWords(describe(c));
}

class UninstallFixtureTest : public UninstallTest,
                             public ::testing::WithParamInterface<SettingsFixture> {};

TEST_P(UninstallFixtureTest, UndoesInstallOnEverySettingsFixture) {
  const SettingsFixture& c = GetParam();
  SCOPED_TRACE(describe(c));
  harness::TempDir home;
  auto write = [&](const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(home / name).parent_path());
    harness::WriteFile(home / name, content);
  };
  if (!c.config.empty()) write(".config/harbor-bell/config.toml", c.config);
  if (c.cursor) write(".cursor/hooks.json", *c.cursor);
  if (c.claude) write(".claude/settings.json", *c.claude);
  const std::vector<std::string> env = {"HOME=" + home.path(), "PATH=/x"};
  ExpectSuccess(harness::Run({.args = {"install"}, .env = env}));
  Tree want = snapshot(home.path());
  auto after = [](const std::optional<std::string>& original,
                  const std::optional<std::string>& given) {
    return "0644 " + (given ? *given : laidOut(*original));
  };
  want[".cursor/hooks.json"] = after(c.cursor, c.cursor_after);
  want[".claude/settings.json"] = after(c.claude, c.claude_after);
  ExpectSuccess(harness::Run({.args = {"uninstall"}, .env = env}));
  EXPECT_EQ(snapshot(home.path()), want);
  // A second run finds nothing to remove.
  ExpectSuccess(harness::Run({.args = {"uninstall"}, .env = env}));
  EXPECT_EQ(snapshot(home.path()), want);
}

INSTANTIATE_TEST_SUITE_P(Settings, UninstallFixtureTest, ::testing::ValuesIn(settingsFixtures()),
                         harness::CaseNamer());

// Only harbor-bell's commands under the keys install uses go; what the user
// put there stays, in its order, and so does a harbor-bell command of the
// user's own under another key or in another form.
TEST_F(UninstallTest, LeavesTheUsersOwnEntries) {
  Write(".cursor/hooks.json", R"({"version": 1, "hooks": {
    "stop": [{"command": "mine"}, {"command": "harbor-bell hook cursor stop"},
             {"command": "harbor-bell hook cursor stop", "timeout": 5}, "text", {"command": 3},
             {"command": "harbor-bell  hook cursor stop"}, {"command": "mine too"}],
    "afterShellExecution": [{"command": "harbor-bell hook cursor tool"}],
    "beforeShellExecution": [{"command": "harbor-bell hook cursor stop"}],
    "Stop": [{"command": "harbor-bell hook cursor stop"}]}})");
  MakeDir(".claude");
  MakeDir("dotfiles");
  Write("dotfiles/claude.json", R"({"hooks": {
    "Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "say done"},
                                       {"type": "command", "command": "harbor-bell hook claude stop"}]},
             {"hooks": [{"type": "command", "command": "harbor-bell hook claude stop"}]},
             {"hooks": []}, {"matcher": "x"}, null,
             {"hooks": [{"type": "command", "command": "harbor-bell hook claude idle"}]}],
    "Notification": [{"hooks": [{"command": "harbor-bell hook claude idle", "type": "command"},
                                {"command": "harbor-bell hook claude idle", "type": "command"}]}],
    "stop": [{"hooks": [{"type": "command", "command": "harbor-bell hook claude stop"}]}],
    "PreToolUse": [{"hooks": [{"type": "command", "command": "harbor-bell hook claude stop"}]}]},
    "model": "opus"})",
        0600);
  symlink("../dotfiles/claude.json", (home_ / ".claude/settings.json").c_str());
  ExpectSuccess(Uninstall());
  EXPECT_EQ(Files(), (Tree{{".claude/", "dir 0755"},
                           {".claude/settings.json", "link ../dotfiles/claude.json"},
                           {".cursor/", "dir 0755"},
                           {".cursor/hooks.json", R"(0644 {
  "hooks": {
    "Stop": [
      {
        "command": "harbor-bell hook cursor stop"
      }
    ],
    "beforeShellExecution": [
      {
        "command": "harbor-bell hook cursor stop"
      }
    ],
    "stop": [
      {
        "command": "mine"
      },
      "text",
      {
        "command": 3
      },
      {
        "command": "harbor-bell  hook cursor stop"
      },
      {
        "command": "mine too"
      }
    ]
  },
  "version": 1
}
)"},
                           {"dotfiles/", "dir 0755"},
                           {"dotfiles/claude.json", R"(0600 {
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude stop",
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "say done",
            "type": "command"
          }
        ],
        "matcher": ""
      },
      {
        "hooks": []
      },
      {
        "matcher": "x"
      },
      null,
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude idle",
            "type": "command"
          }
        ]
      }
    ],
    "stop": [
      {
        "hooks": [
          {
            "command": "harbor-bell hook claude stop",
            "type": "command"
          }
        ]
      }
    ]
  },
  "model": "opus"
}
)"}}));
}

// A file without harbor-bell's hooks is not written at all, not even laid
// out, and a missing one is not made; neither is its directory, nor the
// configuration.
TEST_F(UninstallTest, WritesNothingWhenThereIsNothingToRemove) {
  ExpectSuccess(Uninstall());
  EXPECT_EQ(Files(), Tree{});

  Write(".claude/settings.json", kUserStop);
  Write(".cursor/hooks.json", kCursorUsersHooks, 0600);
  MakeDir("dev");
  const Tree before = Files();
  const ino_t claude = inode(home_ / ".claude/settings.json");
  ExpectSuccess(Uninstall());
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(inode(home_ / ".claude/settings.json"), claude);

  // A link to a device, as a file switched off, stays as it is too.
  fs::remove(home_ / ".cursor/hooks.json");
  symlink("/dev/null", (home_ / ".cursor/hooks.json").c_str());
  ExpectSuccess(Uninstall());
  EXPECT_EQ(harness::ReadFile(home_ / ".claude/settings.json"), kUserStop);
  EXPECT_EQ(fs::read_symlink(home_ / ".cursor/hooks.json"), "/dev/null");
}

struct UninstallCommandLine {
  std::vector<std::string> args;
  bool removes;
  std::string err;
  int status;
};

std::vector<UninstallCommandLine> uninstallCommandLines() {
  return {
      {{}, true, "", 0},
      {{"--"}, true, "", 0},
      {{"--help"}, false, kUninstallFlagListing, 0},
      {{"-h", "extra"}, false, kUninstallFlagListing, 0},
      {{"-x"}, false, "flag provided but not defined: -x\n" + kUninstallFlagListing, 2},
      {{"--all"}, false, "flag provided but not defined: -all\n" + kUninstallFlagListing, 2},
      {{"---x"}, false, "bad flag syntax: ---x\n" + kUninstallFlagListing, 2},
      {{"cursor"}, false, "harbor-bell: usage: harbor-bell uninstall\n", 1},
      {{"--", "claude"}, false, "harbor-bell: usage: harbor-bell uninstall\n", 1},
  };
}

void PrintTo(const UninstallCommandLine& c, std::ostream* os) {
  *os << argsWords(c.args);
}

class UninstallCommandLineTest : public UninstallTest,
                                 public ::testing::WithParamInterface<UninstallCommandLine> {};

TEST_P(UninstallCommandLineTest, CommandLine) {
  const UninstallCommandLine& c = GetParam();
  harness::TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path(), "PATH=/x"};
  ExpectSuccess(harness::Run({.args = {"install"}, .env = env}));
  Tree want = snapshot(home.path());
  if (c.removes) {
    want[".cursor/hooks.json"] = "0644 {\n  \"version\": 1\n}\n";
    want[".claude/settings.json"] = "0644 {}\n";
  }
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "uninstall");
  RunResult r = harness::Run({.args = args, .env = env});
  std::string where = ::testing::PrintToString(c.args);
  EXPECT_EQ(r.out, "") << where;
  EXPECT_EQ(r.err, c.err) << where;
  EXPECT_EQ(r.status, c.status) << where;
  EXPECT_EQ(snapshot(home.path()), want) << where;
}

INSTANTIATE_TEST_SUITE_P(Args, UninstallCommandLineTest,
                         ::testing::ValuesIn(uninstallCommandLines()), harness::CaseNamer());

// What install refuses, uninstall refuses with the same words, leaving the
// file as it is; a refused Cursor file stops it before Claude Code's.
class UninstallRefusedFileTest : public UninstallTest,
                                 public ::testing::WithParamInterface<RefusedFileAt> {};

TEST_P(UninstallRefusedFileTest, RefusesWhatInstallRefuses) {
  const std::string cursor_left = "0644 {\n  \"version\": 1\n}\n";
  const auto& [c, file] = GetParam();
  SCOPED_TRACE(file + ": " + c.content.substr(0, 40));
  harness::TempDir home;
  const std::vector<std::string> env = {"HOME=" + home.path(), "PATH=/x"};
  ExpectSuccess(harness::Run({.args = {"install"}, .env = env}));
  harness::WriteFile(home / file, c.content, 0600);
  Tree want = snapshot(home.path());
  RunResult r = harness::Run({.args = {"uninstall"}, .env = env});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "harbor-bell: " + home / file + ": " + c.problem + "\n");
  EXPECT_EQ(r.status, 1);
  if (file == ".claude/settings.json") want[".cursor/hooks.json"] = cursor_left;
  EXPECT_EQ(snapshot(home.path()), want);
}

INSTANTIATE_TEST_SUITE_P(Files, UninstallRefusedFileTest, kRefusedFilesAtEachPath,
                         harness::CaseNamer());

// A directory at the settings path, as install refuses it.
TEST_F(UninstallTest, RefusesADirectoryAtTheSettingsPath) {
  ExpectSuccess(Install());
  fs::remove(home_ / ".claude/settings.json");
  MakeDir(".claude/settings.json");
  ExpectFailure(Uninstall(), home_ / ".claude/settings.json" + ": not a regular file");
  EXPECT_EQ(harness::ReadFile(home_ / ".cursor/hooks.json"), "{\n  \"version\": 1\n}\n");
}

// A file that a killed install left beside the settings file (the old file,
// after the swap) is removed when it holds nothing that uninstall would not
// give anyway, and stops uninstall when it holds another version.
TEST_F(UninstallTest, WhatAKilledInstallLeftBesideTheFile) {
  const std::string leftover = home_ / ".claude/.settings.json.tmp-0123456789ab";
  const struct {
    std::string left;
    std::string err;
  } cases[] = {
      {R"({"theme":"dark"})", ""},
      {R"({"theme":"light"})", home_ / ".claude/settings.json" + ": " + leftover +
                                   " holds another version of this file (left by an interrupted "
                                   "save): compare the two and remove it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    Write(".claude/settings.json", R"({"theme":"dark"})");
    ExpectSuccess(Install());
    Write(".claude/.settings.json.tmp-0123456789ab", c.left);
    Tree want = Files();
    if (c.err.empty()) {
      ExpectSuccess(Uninstall());
      want.erase(".claude/.settings.json.tmp-0123456789ab");
      want[".claude/settings.json"] = "0644 {\n  \"theme\": \"dark\"\n}\n";
      want[".cursor/hooks.json"] = "0644 {\n  \"version\": 1\n}\n";
    } else {
      ExpectFailure(Uninstall(), c.err);
      want[".cursor/hooks.json"] = "0644 {\n  \"version\": 1\n}\n";
    }
    EXPECT_EQ(Files(), want);
    fs::remove(leftover);
  }
}

// An unreadable file is refused as install refuses it, and left as it is.
TEST_F(UninstallTest, AnUnreadableFileIsRefused) {
  ExpectSuccess(Install());
  chmod((home_ / ".cursor/hooks.json").c_str(), 0200);
  harness::GiveToUnprivileged(home_.path());
  ExpectFailure(harness::Run({.args = {"uninstall"},
                              .env = {"HOME=" + home_.path(), "PATH=/x"},
                              .unprivileged = true}),
                "open " + home_ / ".cursor/hooks.json" + ": permission denied");
  Tree want = freshInstall();
  want[".cursor/hooks.json"] = "0200 " + kCursor;
  EXPECT_EQ(Files(), want);
}

}  // namespace
