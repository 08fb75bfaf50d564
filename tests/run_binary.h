#pragma once

#include <map>
#include <string>
#include <vector>

#include "test_support.h"

// For tests that run the built binary: a runner that captures standard
// output, standard error and the exit status, and a fake tmux to put first on
// PATH. The binary itself is found through PATH, as the agents find it.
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

// A tmux stand-in: a script that records each call's arguments and answers
// the queries it was told to answer.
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
  void WriteScript() const;
  std::string dir_, bin_dir_;
  std::map<std::string, std::string> cases_;
};

inline const std::string kClientTTYQuery = "display-message -p #{client_tty}";
inline const std::string kWindowNameQuery = "display-message -p #{window_name}";
inline const std::string kPassthroughQuery = "show-option -gv allow-passthrough";

}  // namespace harness
