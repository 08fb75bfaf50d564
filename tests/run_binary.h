#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

// For tests that run the built binary: a runner that captures standard
// output, standard error and the exit status, a fake tmux to put first on
// PATH, and the real programs around it in end-to-end tests: programs in the
// background, tmux on a private socket and a private sshd. The binary itself
// is found through PATH, as the agents find it.
namespace harness {

std::string BinaryPath();

struct RunOptions {
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> env;   // NAME=value; nothing else is inherited
  std::string stdin_data;         // written to a pipe, then closed
  bool stdin_kept_open = false;   // stdin_data is written but the pipe is never closed:
                                  // reading past it would block
  bool new_session = false;       // run in a session of its own, no controlling terminal
  std::string cwd;                // empty: the test's own directory
  std::string program;            // empty: the harbor-bell binary
  int stdout_fd = -1;             // when set, stdout goes here instead of being captured
  int stderr_fd = -1;             // when set, stderr goes here instead of being captured
  bool unprivileged = false;      // as root, run as kUnprivilegedUid so permission bits apply
  long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, SIGXFSZ ignored: writes fail EFBIG
  bool binary_on_path = true;     // the binary's directory ends PATH (set to it when unset), as
                                  // an installed harbor-bell is found; it holds no tmux
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

RunResult Run(const RunOptions& options);

// As root, an unprivileged run starts a copy of the binary that this
// process makes when first asked and removes at its end. A test whose forked
// children call Run calls this first, so that they share the parent's copy:
// a child that ends with _exit would leave its own behind.
void PrepareForkedRuns();

// A tmux stand-in: a script that records each call's arguments and answers
// the queries it was told to answer. The answer to the query of one value
// ("display-message -p #{client_tty}") also answers for that value in every
// run that asks for several at once (AskQuery), escaped and joined as tmux
// does; such a run fails, or is killed, when one of its values is, and a
// value without an answer of its own is answered empty there. A run none of
// whose values has an answer is an unexpected call.
class FakeTmux {
 public:
  explicit FakeTmux(const std::string& dir);
  // Sets the answer to the call whose arguments, joined by blanks, are query.
  void Answer(const std::string& query, const std::string& out, int status = 0);
  // Makes the call end by the given signal.
  void KillWith(const std::string& query, int signal);
  // One entry per call: the arguments joined by blanks.
  std::vector<std::string> Calls() const;
  const std::string& bin_dir() const { return bin_dir_; }

 private:
  struct Value {
    std::string out;
    int status = 0, signal = 0;
  };
  void SetValue(const std::string& query, const Value& value);
  void WriteScript() const;
  std::string dir_, bin_dir_;
  std::map<std::string, std::string> cases_;
  std::map<std::string, Value> values_;  // by name: "client_tty"
};

// The one run in which a command asks tmux for the named values, in the
// order the program asks them: window_name, client_tty, client_termname,
// pane_tty ("display-message -p #{q:window_name}|#{q:client_tty}").
std::string AskQuery(const std::vector<std::string>& names);

// The argument vector that runs binary with args, behind
// HARBOR_BELL_TEST_WRAPPER when it is set (its words split at blanks).
std::vector<std::string> BinaryArgv(const std::string& binary,
                                    const std::vector<std::string>& args);

// s in single quotes for sh.
std::string ShellQuote(const std::string& s);
// argv as one line for sh, each word quoted.
std::string ShellLine(const std::vector<std::string>& argv);
// The command line that runs the binary with args from a shell script, behind
// HARBOR_BELL_TEST_WRAPPER (its words split by the shell, as Run splits them
// at blanks).
std::string ProgramLine(const std::vector<std::string>& args);

// A program running in a process group of its own, standard output and
// standard error each appended to a file (the same one if need be); the group
// is killed when the object goes, and the program when the test process dies.
// With unprivileged set, as root, it runs as kUnprivilegedUid.
class Background {
 public:
  Background(std::vector<std::string> argv, std::vector<std::string> env, const std::string& out,
             const std::string& err, bool unprivileged = false);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  pid_t pid_ = -1;
};

// A tmux server on a private socket, run with -f /dev/null; killed at the end.
class TmuxSocket {
 public:
  TmuxSocket(std::string tmux, std::string socket)
      : tmux_(std::move(tmux)), socket_(std::move(socket)) {}
  ~TmuxSocket() { (void)Tmux({"kill-server"}); }
  TmuxSocket(const TmuxSocket&) = delete;
  TmuxSocket& operator=(const TmuxSocket&) = delete;

  // tmux with the socket and no configuration, then args.
  std::vector<std::string> Command(const std::vector<std::string>& args) const;
  RunResult Tmux(const std::vector<std::string>& args) const;
  // The format expanded for target; empty when tmux fails.
  std::string Query(const std::string& format, const std::string& target) const;
  // NAME=value as tmux sets it for the program in the target's pane.
  std::string PaneVariable(const std::string& name, const std::string& target) const;
  // What every pane of the server shows, one after the other.
  std::string AllPanes() const;
  const std::string& tmux() const { return tmux_; }
  const std::string& socket() const { return socket_; }

 private:
  std::string tmux_, socket_;
};

// An sshd of the test's own on a free port of 127.0.0.1, with its
// configuration, host key and the one authorised client key in dir; key-only
// login as the user running the tests. As root it runs in a mount namespace
// of its own with a fresh /run, where it finds its privilege separation
// directory: the system's sshd and /run are never touched.
class Sshd {
 public:
  explicit Sshd(std::string dir) : dir_(std::move(dir)) {}
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  ::testing::AssertionResult Start();
  // ssh to the server with a terminal for the remote command, which the
  // remote user's shell runs.
  std::vector<std::string> Ssh(const std::string& remote_command) const;

 private:
  // Starts sshd on a free port; true once it answers, false when it ends
  // first or does not answer in time.
  bool listen();

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

inline const std::string kClientTTYQuery = "display-message -p #{client_tty}";
inline const std::string kClientTermnameQuery = "display-message -p #{client_termname}";
inline const std::string kWindowNameQuery = "display-message -p #{window_name}";
// allow-passthrough set on the pane, on the window and globally, in one run
// (outside any pane that TMUX_PANE names), and the line tmux prints for it:
// an empty pane or window value is one that is not set there.
inline const std::string kPassthroughQuery =
    "show-options -p allow-passthrough ; display-message -p window ; show-options -w "
    "allow-passthrough ; display-message -p global ; show-options -gw allow-passthrough";
std::string PassthroughAnswer(const std::string& global, const std::string& window = "",
                              const std::string& pane = "");
// The client's terminal device and terminal name in one run, as doctor asks,
// and what tmux prints for them.
inline const std::string kClientQuery = AskQuery({"client_tty", "client_termname"});
std::string ClientAnswer(const std::string& tty, const std::string& termname = "");

}  // namespace harness
