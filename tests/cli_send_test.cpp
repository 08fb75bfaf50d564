/*
 * Runs the command line program with chosen arguments, environment and config, then compares its
 * exact output, error text, exit status and questions to tmux with what each case expects. The
 * config and the scripted tmux answers have to be in place before a run, since the run's result
 * depends on them. Pseudo-terminals play the client's terminal and the pane, so a sequence written
 * straight to a device is checked separately from standard output. Most behaviour sits in tables
 * of cases fed to parameterized tests. The early tests cover flags, texts and limits of the send
 * command, the later ones nested tmux and the bell, where the test and hook commands join in.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "program_texts.h"

namespace {

using harness::kIdleBody;
using harness::kSendFlagListing;
using harness::kStopBody;
using harness::kToolBody;
using harness::Osc777;
using harness::Passthrough;

using SendCommandTest = CommandTest;

// The arguments that follow "send" and the full sequence expected on standard output for them.
struct SendFlags {
  std::vector<std::string> flags;
  std::string out;
};

std::vector<SendFlags> sendFlags() {
  // An empty value counts as not given, so "-title=" and "--body=" fall back to the defaults. The
  // value starts after the first "=", which makes "--title=a=b" give "a=b", and a separate value
  // may itself begin with a dash, as in "-title -x". The last of repeated flags wins. Parsing
  // stops at the first plain word or at "--", so flags after it are ignored. Placeholders in a
  // flag's title stay literal, event names ignore case, and the unknown event "finish" gets the
  // stop body.
  return {
      {{}, Osc777("Agent — work", kStopBody)},
      {{"--title", "T {agent} {context}", "-body", "B;1"}, Osc777("T {agent} {context}", "B;1")},
      {{"-title="}, Osc777("Agent — work", kStopBody)},
      {{"--title=a=b", "--body="}, Osc777("a=b", kStopBody)},
      {{"-title", "-x"}, Osc777("-x", kStopBody)},
      {{"-title", "first", "-title", "last"}, Osc777("last", kStopBody)},
      {{"-event", "idle"}, Osc777("Agent — work", kIdleBody)},
      {{"--event=IDLE"}, Osc777("Agent — work", kIdleBody)},
      {{"-event", "Tool"}, Osc777("Agent — work", kToolBody)},
      {{"-event", "finish"}, Osc777("Agent — work", kStopBody)},
      {{"-title", "x", "hello", "-body", "y"}, Osc777("x", kStopBody)},
      {{"hello", "--title", "x"}, Osc777("Agent — work", kStopBody)},
      {{"--", "-title", "x"}, Osc777("Agent — work", kStopBody)},
  };
}

// GoogleTest finds this overload by argument type and uses it to print a parameter.
void PrintTo(const SendFlags& c, std::ostream* os) {
  std::string flags;
  for (const std::string& flag : c.flags) flags += flag + " ";
  *os << harness::CaseWords(flags);
}

class SendFlagsTest : public SendCommandTest, public ::testing::WithParamInterface<SendFlags> {};

TEST_P(SendFlagsTest, FlagsAndDefaults) {
  // Both events are switched off here, yet the cases still expect output: these switches don't
  // silence an explicit send.
  WriteConfig("[events]\nstop = false\nidle = false\n");
  const SendFlags& c = GetParam();
  std::vector<std::string> args = {"send"};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  harness::RunResult r = Run({.args = args});
  ExpectResult(r, c.out, "", 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, SendFlagsTest, ::testing::ValuesIn(sendFlags()),
                         harness::CaseNamer());

TEST_F(SendCommandTest, ProgramVariablesAndConfiguredTexts) {
  // The osc9 form has no title field, so the expected sequence goes straight from its number to
  // the body.
  WriteConfig("[notify]\nprotocol = \"osc9\"\nbody_idle = \"\"\n");
  harness::RunResult r = Run({.args = {"send", "-event", "idle"}});
  ExpectResult(r, "\x1b]9;\x07", "", 0);

  // This config replaces the first one, so the protocol is OSC 777 again. The context is the last
  // part of the directory with the trailing slash ignored: "/srv/x;y/" gives "x;y". Its semicolon
  // becomes a full-width one because a plain ";" would end the title field. The event variable has
  // no effect on the body, which remains the stop text.
  WriteConfig("[notify]\ntitle_template = \"[{agent}|{context}|{agent}]\"\n");
  r = Run(
      {.args = {"send"},
       .env = {"HARBOR_BELL_AGENT=Script", "HARBOR_BELL_CWD=/srv/x;y/", "HARBOR_BELL_EVENT=idle"}});
  ExpectResult(r, Osc777("[Script|x；y|Script]", kStopBody), "", 0);
}

TEST_F(SendCommandTest, ControlCharactersNeverReachTheTerminal) {
  // The agent name from the environment loses its controls before it joins
  // the title; then the whole title and body, from the template, the
  // configuration or the flags, lose theirs.
  WriteConfig(
      "[notify]\n"
      "title_template = \"\\e[1m{agent}\\u0007\"\n"
      "body_stop = \"b\\e[0m;\\u009b\\n\"\n");
  // The literal is split after the second \x1b because "c" is a hex digit and would otherwise be
  // read as part of the escape. The last bytes are BEL, U+009B in its two-byte UTF-8 form, and
  // 0xff, which is not valid UTF-8.
  const std::vector<std::string> agent = {
      "HARBOR_BELL_AGENT=X\x1b[2J\x1b"
      "c\x07\xC2\x9B\xff"};
  // A control character or invalid byte turns into one "?", while newline, carriage return and tab
  // turn into spaces. In the first title the four marks after "c" stand for BEL, U+009B, 0xff and
  // the BEL that ends the template. U+009B gives a single mark although it is two bytes long. A
  // semicolon is swapped for the full-width form in the title only; the body is the last field and
  // keeps its own.
  const struct {
    std::vector<std::string> flags;
    std::string out;
  } cases[] = {
      {{}, Osc777("?[1mX?[2J?c????", "b?[0m;? ")},
      {{"--title", "t\x1b]0;x\x07", "--body", "\x1bZ\r\n\t\xE9"}, Osc777("t?]0；x?", "?Z   ?")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ExpectResult(Run({.args = args, .env = agent}), c.out, "", 0);
  }
}

// The whole sequence stays within 1024 bytes: "Agent — work" is 14 bytes, so
// a body of 10 000 keeps 1024 - 15 - 14 - 3 = 992 of them and an ellipsis.
TEST_F(SendCommandTest, LongBodyIsCut) {
  // The 15 bytes are the frame: 13 for ESC, "]777;notify;", one for the semicolon between title
  // and body, and one for the closing BEL. The 3 bytes are the ellipsis in UTF-8. The dash in the
  // title also takes 3 bytes, which is how its 12 characters reach 14.
  ExpectResult(Run({.args = {"send", "--body", std::string(10000, 'x')}}),
               Osc777("Agent — work", std::string(992, 'x') + "…"), "", 0);
}

TEST_F(SendCommandTest, InsideTmux) {
  // The window name takes the place of the directory as context. With no client terminal named,
  // the sequence goes to standard output, wrapped so that tmux passes it through.
  tmux_.Answer(harness::kWindowNameQuery, "shell\n");
  tmux_.Answer(harness::kClientTTYQuery, "");
  harness::RunResult r = Run({.args = {"send"}, .env = {kTmuxEnv}});
  ExpectResult(r, Passthrough(Osc777("Agent — shell", kStopBody)), "", 0,
               {harness::AskQuery({"window_name", "client_tty", "client_termname"})});

  // Forgets the first run's questions, so that the second check sees just its own.
  ClearCalls();
  harness::Pty terminal;
  tmux_.Answer(harness::kClientTTYQuery, terminal.path());
  // A title given by flag leaves no use for the window name, so that question is dropped from the
  // tmux run.
  r = Run({.args = {"send", "-title", "given"}, .env = {kTmuxEnv}});
  ExpectResult(r, "", "", 0, {harness::AskQuery({"client_tty", "client_termname"})});
  // The client's terminal lies outside this tmux, so the sequence arrives there without an
  // envelope.
  EXPECT_EQ(terminal.Received(), Osc777("given", kStopBody));
}

TEST_F(SendCommandTest, FlagErrorsAndHelp) {
  // The config is broken before any case runs. Only the last case, whose flags are all valid,
  // reports it, which shows that flag errors and help come before the config is read. Help also
  // ends parsing: "--help -x" exits with 0 and never complains about "-x".
  std::string config_error = BreakConfig();
  const struct {
    std::vector<std::string> flags;
    std::string err;
    int status;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x\n" + kSendFlagListing, 2},
      {{"-title"}, "flag needs an argument: -title\n" + kSendFlagListing, 2},
      {{"---title", "x"}, "bad flag syntax: ---title\n" + kSendFlagListing, 2},
      {{"-h"}, kSendFlagListing, 0},
      {{"--help", "-x"}, kSendFlagListing, 0},
      {{"-title", "t", "-body", "b"}, config_error, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    harness::RunResult r = Run({.args = args, .env = {kTmuxEnv}});
    ExpectResult(r, "", c.err, c.status);
  }
}

TEST_F(SendCommandTest, WriteFailure) {
  // On Linux, a write to /dev/full fails with "no space left on device". The descriptor has to
  // stay open until the run has ended.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // Goes past the fixture's Run to hand over its own standard output, and therefore spells out
  // HOME, PATH and the working directory. The error names /dev/stdout whatever the descriptor
  // really points to.
  harness::RunResult r = harness::Run({.args = {"send"},
                                       .env = {"HOME=" + home_.path(), "PATH=" + tmux_.bin_dir()},
                                       .cwd = work_,
                                       .stdout_fd = full});
  close(full);
  ExpectResult(r, "", "harbor-bell: write /dev/stdout: no space left on device\n", 1);
}

}  // namespace

namespace {

// client and termname are the answers tmux gives about its client, out is what standard output
// must hold, device what the client's terminal must receive, and calls the questions asked of
// tmux.
struct OuterTmuxCase {
  std::string name, config, client, termname;
  std::vector<std::string> env;
  std::string out, device;
  std::vector<std::string> calls;
};

class OuterTmuxSendTest : public SendCommandTest,
                          public ::testing::WithParamInterface<OuterTmuxCase> {
 public:
  // Static because the table is built when tests are registered, before a fixture object exists.
  // The terminal's path is unknown at that point, so cases carry kTerminalMark and the test body
  // fills in the path.
  static std::vector<OuterTmuxCase> Cases();

 protected:
  // Stands for the path of the test's own terminal in the client a case gives.
  static constexpr char kTerminalMark[] = "TERMINAL";
  harness::Pty terminal_;
};

// Another tmux outside, named by the client's terminal (or TERM outside tmux)
// or by the setting: the client terminal gets one envelope, standard output
// inside tmux two, standard output outside tmux one.
std::vector<OuterTmuxCase> OuterTmuxSendTest::Cases() {
  const std::string tty = kTerminalMark;
  const std::string seq = Osc777("given", kStopBody);
  // An envelope doubles each ESC it encloses. The sequence has one, at its start: the inner
  // envelope makes it two and the outer one four, hence substr(1) to leave out the original. The
  // inner envelope's own opening and closing ESC are doubled once.
  const std::string two =
      "\x1bPtmux;\x1b\x1bPtmux;\x1b\x1b\x1b\x1b" + seq.substr(1) + "\x1b\x1b\\\x1b\\";
  const std::vector<std::string> three = {harness::AskQuery({"client_tty", "client_termname"})};
  // Asked when the terminal's name can't change the outcome: the setting is "never" or "always",
  // or STY already points to GNU screen.
  const std::vector<std::string> device = {harness::AskQuery({"client_tty"})};
  // A bare "screen" counts as tmux, but "screen.xterm-256color" counts as GNU screen. An unknown
  // setting such as "sometimes" behaves like none. If the named device can't be used, output falls
  // back to standard output and needs two envelopes. If no device is named, a client called "tmux"
  // adds no second envelope, whereas "always" does.
  return {
      {"tmux outside", "", tty, "tmux-256color\n", {kTmuxEnv}, "", Passthrough(seq), three},
      {"tmux 3.3 outside", "", tty, "screen\n", {kTmuxEnv}, "", Passthrough(seq), three},
      {"no tmux outside", "", tty, "xterm-256color\n", {kTmuxEnv}, "", seq, three},
      {"GNU screen outside", "", tty, "screen\n", {kTmuxEnv, "STY=7.pts-1.h"}, "", seq, device},
      {"device missing", "", tty + "-missing", "tmux\n", {kTmuxEnv}, two, "", three},
      {"no device", "", "", "tmux\n", {kTmuxEnv}, Passthrough(seq), "", three},
      {"never", "[notify]\nouter_tmux = \"never\"\n", tty, "tmux\n", {kTmuxEnv}, "", seq, device},
      {"always",
       "[notify]\nouter_tmux = \"always\"\n",
       tty,
       "xterm\n",
       {kTmuxEnv},
       "",
       Passthrough(seq),
       device},
      {"always without device",
       "[notify]\nouter_tmux = \"always\"\n",
       "",
       "xterm\n",
       {kTmuxEnv},
       two,
       "",
       device},
      {"other word",
       "[notify]\nouter_tmux = \"sometimes\"\n",
       tty,
       "tmux\n",
       {kTmuxEnv},
       "",
       Passthrough(seq),
       three},
      {"outside, TERM names tmux", "", tty, "", {"TERM=tmux-256color"}, Passthrough(seq), "", {}},
      {"outside, TERM screen", "", tty, "", {"TERM=screen"}, Passthrough(seq), "", {}},
      {"outside, GNU screen", "", tty, "", {"TERM=screen.xterm-256color"}, seq, "", {}},
      {"outside, never", "[notify]\nouter_tmux = \"never\"\n", tty, "", {"TERM=tmux"}, seq, "", {}},
      {"outside, always",
       "[notify]\nouter_tmux = \"always\"\n",
       tty,
       "",
       {"TERM=xterm"},
       Passthrough(seq),
       "",
       {}},
  };
}

void PrintTo(const OuterTmuxCase& c, std::ostream* os) {
  *os << harness::CaseWords(c.name);
}

TEST_P(OuterTmuxSendTest, AnotherTmuxOutside) {
  const OuterTmuxCase& c = GetParam();
  std::string client = c.client;
  // Replaces just the leading mark, so "TERMINAL-missing" becomes the real path plus "-missing", a
  // device that isn't there.
  if (client.starts_with(kTerminalMark)) {
    client.replace(0, std::strlen(kTerminalMark), terminal_.path());
  }
  SCOPED_TRACE(c.name);
  WriteConfig(c.config);
  // With an empty client the answer is a lone newline, which has to count as no terminal.
  tmux_.Answer(harness::kClientTTYQuery, client + "\n");
  tmux_.Answer(harness::kClientTermnameQuery, c.termname);
  ExpectResult(Run({.args = {"send", "--title", "given"}, .env = c.env}), c.out, "", 0, c.calls);
  // Checked even when nothing is expected, to catch a sequence sent both here and to standard
  // output.
  EXPECT_EQ(terminal_.Received(), c.device);
  ClearCalls();
}

INSTANTIATE_TEST_SUITE_P(Terminals, OuterTmuxSendTest,
                         ::testing::ValuesIn(OuterTmuxSendTest::Cases()), harness::CaseNamer());

}  // namespace

namespace {

// With bell = true every command that raises a notification rings the bell
// once after it: on standard output outside tmux (for the Claude Code hook,
// in the reply after the sequence), inside tmux on the pane's own terminal,
// asked for in the command's one tmux run. With the bell off nothing
// changes.
struct BellCase {
  // One line of the [notify] section, added under its heading by the test.
  std::string config;
  std::vector<std::string> args, env;
  // device is what the client's terminal must receive, and rung what the pane's terminal must
  // receive.
  std::string stdin_data, out, device, rung;
  std::vector<std::string> calls;
};

// The client's terminal and the pane's, as tmux names them.
class BellTest : public SendCommandTest, public ::testing::WithParamInterface<BellCase> {
 public:
  static std::vector<BellCase> Cases();

 protected:
  // The two terminals are distinct, so a bell sent to the client or a sequence sent to the pane
  // shows up as a failure. Both members are constructed before this body runs, so their paths are
  // ready to use.
  BellTest() {
    tmux_.Answer(harness::kWindowNameQuery, "api\n");
    tmux_.Answer(harness::kClientTTYQuery, client_.path() + "\n");
    tmux_.Answer(harness::kClientTermnameQuery, "xterm-256color\n");
    tmux_.Answer("display-message -p #{pane_tty}", pane_.path() + "\n");
  }

  harness::Pty client_, pane_;
};

std::vector<BellCase> BellTest::Cases() {
  const std::string cursor_payload = R"({"workspace_roots":["/p/proj"]})";
  const std::string claude_seq =
      "{\"terminalSequence\":\"\\u001b]777;notify;Claude — work;" + kStopBody + "\\u0007";
  const std::string test_seq = Osc777(harness::kTestTitle, harness::kTestBody);
  const std::string all =
      harness::AskQuery({"window_name", "client_tty", "client_termname", "pane_tty"});
  // The Cursor context is "proj", from the last part of the workspace root, until tmux supplies
  // the window name "api". The Claude hook replies on standard output even inside tmux, so it asks
  // for no client terminal, only for the window name and the pane. The test command has a fixed
  // title and skips the window name. With the bell off, the pane isn't asked for.
  return {
      {"bell = true", {"send"}, {}, "", Osc777("Agent — work", kStopBody) + "\a", "", "", {}},
      {"bell = true", {"test"}, {}, "", test_seq + "\a", "", "", {}},
      {"bell = true",
       {"hook", "cursor", "stop"},
       {},
       cursor_payload,
       Osc777("Cursor — proj", kStopBody) + "\a",
       "",
       "",
       {}},
      {"bell = true",
       {"hook", "claude", "stop"},
       {},
       "{}",
       claude_seq + "\\u0007\"}\n",
       "",
       "",
       {}},
      {"bell = false", {"send"}, {}, "", Osc777("Agent — work", kStopBody), "", "", {}},
      {"bell = false", {"hook", "claude", "stop"}, {}, "{}", claude_seq + "\"}\n", "", "", {}},
      {"bell = true", {"send"}, {kTmuxEnv}, "", "", Osc777("Agent — api", kStopBody), "\a", {all}},
      {"bell = true",
       {"test"},
       {kTmuxEnv},
       "",
       "",
       test_seq,
       "\a",
       {harness::AskQuery({"client_tty", "client_termname", "pane_tty"})}},
      {"bell = true",
       {"hook", "cursor", "stop"},
       {kTmuxEnv},
       cursor_payload,
       "",
       Osc777("Cursor — api", kStopBody),
       "\a",
       {all}},
      {"bell = true",
       {"hook", "claude", "stop"},
       {kTmuxEnv},
       "{}",
       "{\"terminalSequence\":\"\\u001b]777;notify;Claude — api;" + kStopBody + "\\u0007\"}\n",
       "",
       "\a",
       {harness::AskQuery({"window_name", "pane_tty"})}},
      {"bell = false",
       {"send"},
       {kTmuxEnv},
       "",
       "",
       Osc777("Agent — api", kStopBody),
       "",
       {harness::AskQuery({"window_name", "client_tty", "client_termname"})}},
  };
}

// What tells a case of BellTest::Cases() apart.
std::string describe(const BellCase& c) {
  // Needs at least one argument. A non-empty environment is taken to mean tmux, which holds
  // because kTmuxEnv is the only entry the cases use. A result looks like "bell = true send in
  // tmux".
  return c.config + " " + c.args[0] + (c.env.empty() ? "" : " in tmux");
}

void PrintTo(const BellCase& c, std::ostream* os) {
  *os << harness::CaseWords(describe(c));
}

TEST_P(BellTest, BellFollowsEveryNotification) {
  const BellCase& c = GetParam();
  SCOPED_TRACE(describe(c));
  WriteConfig("[notify]\n" + c.config + "\n");
  ExpectResult(Run({.args = c.args, .stdin_data = c.stdin_data, .env = c.env}), c.out, "", 0,
               c.calls);
  // The client must get the sequence without the bell, and the pane the bell without the sequence;
  // outside tmux both must stay silent.
  EXPECT_EQ(client_.Received(), c.device);
  EXPECT_EQ(pane_.Received(), c.rung);
  ClearCalls();
}

INSTANTIATE_TEST_SUITE_P(Commands, BellTest, ::testing::ValuesIn(BellTest::Cases()),
                         harness::CaseNamer());

}  // namespace
