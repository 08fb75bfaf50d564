/*
 * Runs the hook subcommand as a real process and checks what it prints, its exit status and the
 * questions it puts to tmux. A case sets up the configuration file, the answers tmux gives, the
 * environment and standard input, then passes the result of Run to ExpectResult. The two agents
 * are answered differently: Claude gets a line of JSON with the sequence inside, Cursor gets the
 * bare sequence or nothing. Answers and recorded calls live in the fixture, so a test with several
 * runs inside tmux has to clear the calls between them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "program_texts.h"

namespace {

using harness::kIdleBody;
using harness::kStopBody;
using harness::kToolBody;
using harness::Osc777;
using harness::Passthrough;

// Claude gets this object even when there is nothing to announce; in the same situation Cursor
// gets no output at all.
const std::string kEmptyReply = "{}\n";
const std::string kUsageError = "harbor-bell: usage: harbor-bell hook <cursor|claude> <event>\n";

// The reply carrying an OSC 777 sequence; title and body as they appear inside
// the JSON string.
std::string claudeReply(const std::string& title, const std::string& body) {
  return "{\"terminalSequence\":\"\\u001b]777;notify;" + title + ";" + body + "\\u0007\"}\n";
}

using HookCommandTest = CommandTest;

TEST_F(HookCommandTest, ClaudeStopInADirectoryNamedWork) {
  harness::RunResult r =
      Run({.args = {"hook", "claude", "stop"}, .stdin_data = R"({"stop_hook_active":false})"});
  // Spelled out in full, without claudeReply or kStopBody, so that a mistake in either of those
  // cannot hide in both the expectation and the helper.
  ExpectResult(r, "{\"terminalSequence\":\"\\u001b]777;notify;Claude — work;等待输入\\u0007\"}\n",
               "", 0);
}

struct StopPayload {
  std::string payload, reply;
};

// Only a JSON true in stop_hook_active silences the notification; the string "true" and the number
// 1 do not. Names match regardless of case, even with U+017F for s and U+212A for k. Among
// repeated members the last boolean counts: true then false notifies, while true then null or "no"
// stays silent. Text after the first complete value is ignored, and input that is not a complete
// object notifies.
std::vector<StopPayload> claudeStopPayloads() {
  const std::string notify = claudeReply("Claude — work", kStopBody);
  // A hundred thousand open brackets, which must end in an ordinary notification and not in a
  // crash. In deep_in_object the flag is already true before the brackets start, but the object
  // never closes, so the flag does not count.
  std::string deep_list(100000, '[');
  std::string deep_in_object = R"({"stop_hook_active":true,"x":)" + deep_list;
  return {
      {R"({"stop_hook_active":true})", kEmptyReply},
      {R"( {"STOP_HOOK_ACTIVE":true} )", kEmptyReply},
      {"{\"\xC5\xBFtop_hoo\xE2\x84\xAA_active\":true}", kEmptyReply},
      {R"({"stop_hook_active":"true"})", notify},
      {R"({"stop_hook_active":1})", notify},
      {R"({"stop_hook_active":true,"stop_hook_active":false})", notify},
      {R"({"stop_hook_active":false,"Stop_Hook_Active":true})", kEmptyReply},
      {R"({"stop_hook_active":true,"stop_hook_active":null})", kEmptyReply},
      {R"({"stop_hook_active":true,"stop_hook_active":"no"})", kEmptyReply},
      {R"({"message":5,"stop_hook_active":true,"extra":{"a":[1,2]}})", kEmptyReply},
      {"{\"message\":\"lone \\ud800 and \xff\",\"stop_hook_active\":true}", kEmptyReply},
      {R"({"stop_hook_active":true} {"stop_hook_active":false})", kEmptyReply},
      {R"({"stop_hook_active":false} garbage)", notify},
      {R"({"stop_hook_active":true)", notify},
      {R"({"stop_hook_active":true,})", notify},
      {"", notify},
      {"not json", notify},
      {"[true]", notify},
      {"true", notify},
      {deep_list, notify},
      {deep_in_object, notify},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StopPayload. The cut at 48 bytes keeps the two payloads of 100000 brackets out of the test
// output.
void PrintTo(const StopPayload& c, std::ostream* os) {
  *os << harness::CaseWords(c.payload.substr(0, 48));
}

class ClaudeStopPayloadTest : public HookCommandTest,
                              public ::testing::WithParamInterface<StopPayload> {};

TEST_P(ClaudeStopPayloadTest, ClaudeStopPayloads) {
  const StopPayload& c = GetParam();
  harness::RunResult r = Run({.args = {"hook", "claude", "stop"}, .stdin_data = c.payload});
  ExpectResult(r, c.reply, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Payloads, ClaudeStopPayloadTest, ::testing::ValuesIn(claudeStopPayloads()),
                         harness::CaseNamer());

// With standard input held open there is no end of file, so a program that read on until one would
// hang. The answer has to come as soon as the outermost brace closes. The second payload has "[{"
// inside a string, which must not be counted as nesting.
TEST_F(HookCommandTest, ClaudeStopStopsReadingAtTheEndOfTheValue) {
  harness::RunResult r = Run({.args = {"hook", "claude", "stop"},
                              .stdin_data = R"({"stop_hook_active":true} )",
                              .stdin_kept_open = true});
  ExpectResult(r, kEmptyReply, "", 0);
  r = Run({.args = {"hook", "claude", "stop"},
           .stdin_data = R"( {"stop_hook_active":false,"message":"[{"})",
           .stdin_kept_open = true});
  ExpectResult(r, claudeReply("Claude — work", kStopBody), "", 0);
}

// The word picks the body regardless of case, but stop_hook_active is heeded only for the exact
// word "stop": "STOP" with the flag set still notifies, as does "idle".
TEST_F(HookCommandTest, ClaudeEventWords) {
  // Idle is off unless configured, so without this line the two idle cases would get the empty
  // reply.
  WriteConfig("[events]\nidle = true\n");
  const struct {
    std::string event, payload, reply;
  } cases[] = {
      {"STOP", R"({"stop_hook_active":true})", claudeReply("Claude — work", kStopBody)},
      {"Stop", "", claudeReply("Claude — work", kStopBody)},
      {"idle", R"({"stop_hook_active":true})", claudeReply("Claude — work", kIdleBody)},
      {"IDLE", "", claudeReply("Claude — work", kIdleBody)},
  };
  for (const auto& c : cases) {
    harness::RunResult r = Run({.args = {"hook", "claude", c.event}, .stdin_data = c.payload});
    ExpectResult(r, c.reply, "", 0);
  }
}

TEST_F(HookCommandTest, SwitchedOffEventsLeaveStdinUnread) {
  // The first two are real events that are off by default, the others are words that name no
  // event; both kinds end quietly with status 0. Input held open would make the run hang if it
  // were read.
  for (std::string event : {"idle", "tool", "finish", "", "stopp"}) {
    harness::RunResult r =
        Run({.args = {"hook", "claude", event}, .env = {kTmuxEnv}, .stdin_kept_open = true});
    ExpectResult(r, kEmptyReply, "", 0);
    r = Run({.args = {"hook", "cursor", event}, .env = {kTmuxEnv}, .stdin_kept_open = true});
    ExpectResult(r, "", "", 0);
  }
  // Stop is on by default, so it takes a configuration to show that switching it off also spares
  // the read.
  WriteConfig("[events]\nstop = false\n");
  harness::RunResult r = Run({.args = {"hook", "claude", "stop"}, .stdin_kept_open = true});
  ExpectResult(r, kEmptyReply, "", 0);
}

// Blanks around the name are trimmed and those inside kept. An empty name or a failed query falls
// back to the last part of HARBOR_BELL_CWD, here app. Each control character or invalid byte
// becomes one question mark: the two bytes C2 9B are one character and give one, the 7F and the
// lone 9B after "2J" give two. A semicolon would end the title field early, so a full-width one
// replaces it.
TEST_F(HookCommandTest, ClaudeInsideTmuxTheWindowNameWins) {
  const struct {
    std::string answer;
    int status;
    std::string title;
  } cases[] = {
      {"  my  window \n", 0, "Claude — my  window"},
      {"\n", 0, "Claude — app"},
      {"window", 1, "Claude — app"},
      {"evil\x1b]52;c;aGk=\x07\x1b\\\xC2\x9B"
       "2J\x7f\x9b",
       0, "Claude — evil?]52；c；aGk=??\\\\?2J??"},
      {"a;b \"q\" <&>", 0, "Claude — a；b \\\"q\\\" <&>"},
  };
  for (const auto& c : cases) {
    tmux_.Answer(harness::kWindowNameQuery, c.answer, c.status);
    harness::RunResult r = Run({.args = {"hook", "claude", "stop"},
                                .stdin_data = "{}",
                                .env = {kTmuxEnv, "HARBOR_BELL_CWD=/srv/app"}});
    ExpectResult(r, claudeReply(c.title, kStopBody), "", 0, {harness::AskQuery({"window_name"})});
    // Without this the next case would see this case's query among its own.
    ClearCalls();
  }
}

// An empty variable counts as unset. HARBOR_BELL_EVENT=idle leaves the stop body in place, since
// the event comes from the arguments. A trailing slash is dropped, so "/srv/my app/" gives "my
// app", but "/" alone stays. A false PWD has no effect on the directory name.
TEST_F(HookCommandTest, ProgramVariables) {
  const struct {
    std::vector<std::string> env;
    std::string reply;
  } cases[] = {
      {{"HARBOR_BELL_AGENT=", "HARBOR_BELL_CWD=", "HARBOR_BELL_EVENT="},
       claudeReply("Claude — work", kStopBody)},
      {{"HARBOR_BELL_AGENT=Opus", "HARBOR_BELL_CWD=/srv/my app/", "HARBOR_BELL_EVENT=idle"},
       claudeReply("Opus — my app", kStopBody)},
      {{"HARBOR_BELL_AGENT=a;b\x1b\xff", "HARBOR_BELL_CWD=/"},
       claudeReply("a；b?? — /", kStopBody)},
      {{"HARBOR_BELL_CWD=/p/bad\x1b\xff\xC2\x85"}, claudeReply("Claude — bad???", kStopBody)},
      {{"PWD=/nonexistent"}, claudeReply("Claude — work", kStopBody)},
  };
  for (const auto& c : cases) {
    harness::RunResult r = Run({.args = {"hook", "claude", "stop"}, .env = c.env});
    ExpectResult(r, c.reply, "", 0);
  }
}

TEST_F(HookCommandTest, ClaudeReplyEscapesTheSequence) {
  WriteConfig(
      "[notify]\n"
      "title_template = \"<&>\\\"\\\\ {agent}\"\n"
      "body_stop = \"\\u007f\\u2028\\u2029\\b\\f\\n\\r\\t\\u0001\\e\\u0085 \xE2\x80\x94 \\\\\"\n");
  harness::RunResult r = Run({.args = {"hook", "claude", "stop"}});
  ExpectResult(r, claudeReply("<&>\\\"\\\\ Claude", "?\\u2028\\u2029??   ??? \xE2\x80\x94 \\\\"),
               "", 0);
}

// Direct mode applies only inside tmux and needs a client that is a terminal. With a blank name,
// /dev/full or a regular file the sequence goes into the reply instead, so the notification is not
// lost. When the terminal does get it, the reply is empty, which avoids a second notification.
// Only the exact lower-case word switches the mode on.
TEST_F(HookCommandTest, ClaudeInTmuxDirectWritesTheClientTerminal) {
  harness::Pty terminal;
  const std::string tty = terminal.path();
  // A regular file offered as the client terminal; it must still be empty after every case.
  const std::string file = tmux_dir_ / "tty";
  const std::string direct = "[notify]\nclaude_in_tmux = \"direct\"\n";
  const std::string reply = claudeReply("Claude — api", kStopBody);
  const std::vector<std::string> window = {harness::AskQuery({"window_name"})};
  // With outer_tmux set to "always" the terminal's name is not asked for.
  const std::vector<std::string> both = {harness::AskQuery({"window_name", "client_tty"})};
  const std::vector<std::string> three = {
      harness::AskQuery({"window_name", "client_tty", "client_termname"})};
  const std::vector<std::string> in_tmux = {kTmuxEnv};
  tmux_.Answer(harness::kWindowNameQuery, "api\n");
  const struct {
    std::string config, client;
    std::vector<std::string> env;
    std::string out, device;
    std::vector<std::string> calls;
  } cases[] = {
      {direct, tty + "\n", in_tmux, kEmptyReply, Osc777("Claude — api", kStopBody), three},
      {direct, tty + "\n", {}, claudeReply("Claude — work", kStopBody), "", {}},
      {direct, "\n", in_tmux, reply, "", three},
      {direct, "/dev/full\n", in_tmux, reply, "", three},
      {direct, file + "\n", in_tmux, reply, "", three},
      // Another tmux outside: the client terminal gets the sequence in an envelope.
      {direct + "outer_tmux = \"always\"\n", tty + "\n", in_tmux, kEmptyReply,
       Passthrough(Osc777("Claude — api", kStopBody)), both},
      {"[notify]\nclaude_in_tmux = \"reply\"\n", tty + "\n", in_tmux, reply, "", window},
      {"[notify]\nclaude_in_tmux = \"DIRECT\"\n", tty + "\n", in_tmux, reply, "", window},
      {"", tty + "\n", in_tmux, reply, "", window},
  };
  for (const auto& c : cases) {
    WriteConfig(c.config);
    harness::WriteFile(file, "");
    tmux_.Answer(harness::kClientTTYQuery, c.client);
    harness::RunResult r =
        Run({.args = {"hook", "claude", "stop"}, .stdin_data = "{}", .env = c.env});
    ExpectResult(r, c.out, "", 0, c.calls);
    EXPECT_EQ(terminal.Received(), c.device) << c.config << c.client;
    EXPECT_EQ(harness::ReadFile(file), "") << c.config << c.client;
    ClearCalls();
  }
}

// Unlike an unknown word such as "DIRECT", which acts like "reply", a value of the wrong type
// stops the run with status 1 and no reply.
TEST_F(HookCommandTest, ClaudeInTmuxOfAnotherTypeIsAConfigurationError) {
  WriteConfig("[notify]\nclaude_in_tmux = true\n");
  harness::RunResult r =
      Run({.args = {"hook", "claude", "stop"}, .stdin_data = "{}", .env = {kTmuxEnv}});
  ExpectResult(
      r, "",
      "harbor-bell: toml: line 2 (last key \"notify.claude_in_tmux\"): incompatible types: "
      "TOML value has type boolean; destination has type string\n",
      1);
}

// This sequence has no title field, and the semicolon in the body is kept.
TEST_F(HookCommandTest, ClaudeWithOsc9) {
  WriteConfig("[notify]\nprotocol = \"osc9\"\nbody_stop = \"done;ok\"\n");
  harness::RunResult r = Run({.args = {"hook", "claude", "stop"}});
  ExpectResult(r, "{\"terminalSequence\":\"\\u001b]9;done;ok\\u0007\"}\n", "", 0);
}

TEST_F(HookCommandTest, ClaudeReplyWriteFailure) {
  // On Linux every write to /dev/full fails for lack of space, which makes the failure repeatable.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  std::vector<std::string> env = {"HOME=" + home_.path(), "PATH=" + tmux_.bin_dir()};
  // Idle is switched off here, so its run fails on writing the empty reply: that write is checked
  // too.
  for (std::string event : {"stop", "idle"}) {
    harness::RunResult r = harness::Run(
        {.args = {"hook", "claude", event}, .env = env, .cwd = work_, .stdout_fd = full});
    ExpectResult(r, "", "harbor-bell: write /dev/stdout: no space left on device\n", 1);
  }
  close(full);
}

struct WorkspaceRoots {
  std::string payload, title;
};

// The title comes from the last path part of the first root. If that first entry is empty or not a
// string, the working directory is used ("work"), not the second entry. Without a usable list, or
// with broken JSON, HARBOR_BELL_CWD decides ("env"). A later list replaces an earlier one, but a
// later null or object leaves it: kept. A lone surrogate turns into U+FFFD, not a question mark.
std::vector<WorkspaceRoots> workspaceRoots() {
  return {
      {R"({"workspace_roots":["/a/proj","/b/other"]})", "Cursor — proj"},
      {R"({"workspace_roots":["/a/proj/"]})", "Cursor — proj"},
      {R"({"workspace_roots":["","/b/other"]})", "Cursor — work"},
      {R"({"workspace_roots":[]})", "Cursor — env"},
      {R"({"workspace_roots":null})", "Cursor — env"},
      {R"({"workspace_roots":"/a/proj"})", "Cursor — env"},
      {R"({"workspace_roots":[5,"/a/proj"]})", "Cursor — work"},
      {R"({"Workspace_Roots":["/a/folded"]})", "Cursor — folded"},
      {R"({"workspace_roots":["/a/first"],"workspace_roots":["/a/last"]})", "Cursor — last"},
      {R"({"workspace_roots":["/a/kept"],"workspace_roots":null})", "Cursor — kept"},
      {R"({"workspace_roots":["/a/kept"],"workspace_roots":{}})", "Cursor — kept"},
      {"{\"workspace_roots\":[\"/a/\\u001b]0;x\\u0007\\ud800\"]}", "Cursor — ?]0；x?\xEF\xBF\xBD"},
      {R"({"workspace_roots":["/a/proj"])", "Cursor — env"},
      {"not json", "Cursor — env"},
      {"", "Cursor — env"},
  };
}

void PrintTo(const WorkspaceRoots& c, std::ostream* os) {
  *os << harness::CaseWords(c.payload);
}

class CursorWorkspaceRootsTest : public HookCommandTest,
                                 public ::testing::WithParamInterface<WorkspaceRoots> {};

TEST_P(CursorWorkspaceRootsTest, CursorWorkspaceRoots) {
  const WorkspaceRoots& c = GetParam();
  // The variable names a directory other than the working one, so the two fallbacks can be told
  // apart in the title.
  harness::RunResult r = Run({.args = {"hook", "cursor", "stop"},
                              .stdin_data = c.payload,
                              .env = {"HARBOR_BELL_CWD=/srv/env"}});
  ExpectResult(r, Osc777(c.title, kStopBody), "", 0);
}

INSTANTIATE_TEST_SUITE_P(Payloads, CursorWorkspaceRootsTest, ::testing::ValuesIn(workspaceRoots()),
                         harness::CaseNamer());

// Cursor's event word is also matched regardless of case, and its input is also read only to the
// end of the value.
TEST_F(HookCommandTest, CursorToolEventWhenSwitchedOn) {
  WriteConfig("[events]\ntool = true\n");
  harness::RunResult r = Run({.args = {"hook", "cursor", "TOOL"},
                              .stdin_data = R"({"workspace_roots":["/a/proj"]})",
                              .stdin_kept_open = true});
  ExpectResult(r, Osc777("Cursor — proj", kToolBody), "", 0);
}

// Cursor needs no setting to write to the client terminal, so standard output stays empty. The
// window name wins over the workspace root.
TEST_F(HookCommandTest, CursorInsideTmux) {
  harness::Pty terminal;
  tmux_.Answer(harness::kWindowNameQuery, "editor\n");
  tmux_.Answer(harness::kClientTTYQuery, terminal.path() + "\n");
  const std::string payload = R"({"workspace_roots":["/a/proj"]})";
  harness::RunResult r =
      Run({.args = {"hook", "cursor", "stop"}, .stdin_data = payload, .env = {kTmuxEnv}});
  ExpectResult(r, "", "", 0, {harness::AskQuery({"window_name", "client_tty", "client_termname"})});
  EXPECT_EQ(terminal.Received(), Osc777("Cursor — editor", kStopBody));

  ClearCalls();
  // Now the name query fails and no client terminal is known: the title falls back to the root,
  // and the sequence goes to standard output in the envelope that lets it through tmux.
  tmux_.Answer(harness::kWindowNameQuery, "", 1);
  tmux_.Answer(harness::kClientTTYQuery, "\n");
  r = Run({.args = {"hook", "cursor", "stop"}, .stdin_data = payload, .env = {kTmuxEnv}});
  ExpectResult(r, Passthrough(Osc777("Cursor — proj", kStopBody)), "", 0,
               {harness::AskQuery({"window_name", "client_tty", "client_termname"})});
}

// The order of the checks shows here. Too few arguments are reported before the broken
// configuration is noticed; the configuration error in turn comes before the unknown agent
// "Claude" and before the switched-off idle event.
TEST_F(HookCommandTest, ArgumentErrors) {
  std::string config_error = BreakConfig();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"hook"}, kUsageError},
      {{"hook", "claude"}, kUsageError},
      {{"hook", "Claude", "stop"}, config_error},
      {{"hook", "claude", "stop"}, config_error},
      {{"hook", "cursor", "idle"}, config_error},
  };
  for (const auto& c : cases) {
    harness::RunResult r = Run({.args = c.args, .env = {kTmuxEnv}, .stdin_kept_open = true});
    ExpectResult(r, "", c.err, 1);
  }
}

// Agent names, unlike event words, must match exactly. The message quotes the name with escapes,
// so a line feed or a stray byte FF in it cannot break the line. An empty name is an unknown
// agent, not a usage error.
TEST_F(HookCommandTest, UnknownAgents) {
  const struct {
    std::string agent, err;
  } cases[] = {
      {"Claude", "harbor-bell: unknown agent \"Claude\"\n"},
      {"CURSOR", "harbor-bell: unknown agent \"CURSOR\"\n"},
      {"", "harbor-bell: unknown agent \"\"\n"},
      {"a\"b\n\xff", "harbor-bell: unknown agent \"a\\\"b\\n\\xff\"\n"},
  };
  for (const auto& c : cases) {
    harness::RunResult r =
        Run({.args = {"hook", c.agent, "stop"}, .env = {kTmuxEnv}, .stdin_kept_open = true});
    ExpectResult(r, "", c.err, 1);
  }
}

// Even a word that looks like a flag is ignored after the event. An object without workspace_roots
// leaves Cursor with the working directory as its title.
TEST_F(HookCommandTest, ArgumentsAfterTheEventChangeNothing) {
  harness::RunResult r =
      Run({.args = {"hook", "claude", "stop", "extra", "--flag"}, .stdin_data = "{}"});
  ExpectResult(r, claudeReply("Claude — work", kStopBody), "", 0);
  r = Run({.args = {"hook", "cursor", "stop", "extra"}, .stdin_data = "{}"});
  ExpectResult(r, Osc777("Cursor — work", kStopBody), "", 0);
}

}  // namespace
