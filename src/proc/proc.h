#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "error/error.h"

// Running child processes to completion and collecting what they print.
namespace proc {

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs argv[0], found through PATH, with the rest as its arguments: stdin
  // from the null device, stdout collected, stderr thrown away, environment
  // and working directory inherited, SIGPIPE and SIGCHLD at their defaults
  // and no signal blocked. The run is over when the child exits: what its
  // stdout holds then is the output, and a descendant still holding the pipe
  // is not waited for. Of the output the first kOutputLimit bytes are kept,
  // the rest read and dropped. A child still running once the runner's time
  // is used up is killed and the run fails with "timed out after 1s" (or the
  // limit it has). Other failures read "exit status
  // N", "signal: NAME" or the not-found text; the output is then dropped. A
  // program that PATH finds only relative to the working directory is not
  // run. While it runs, this process blocks and catches SIGCHLD; its signal
  // mask and SIGCHLD handler are as they were once it returns.
  [[nodiscard]] virtual error::Result<std::string> Output(const std::vector<std::string>& argv) = 0;
};

// What a run keeps of the child's output: tmux answers with a line.
inline constexpr size_t kOutputLimit = 64 * 1024;

// The agents wait for every hook, so a tmux that does not answer (a stopped
// server, a wedged client) must not hold them up for longer than this, all
// of a command's runs together.
inline constexpr std::chrono::milliseconds kTimeLimit{1000};

// The runner that starts real processes, all of them together given
// time_limit to finish: each run may take what the earlier ones left, and
// once nothing is left a run fails at once with the timeout's text, its
// program not started.
class SystemRunner : public Runner {
 public:
  explicit SystemRunner(std::chrono::milliseconds time_limit = kTimeLimit)
      : time_limit_(time_limit) {}
  [[nodiscard]] error::Result<std::string> Output(const std::vector<std::string>& argv) override;

 private:
  std::chrono::milliseconds time_limit_;
  std::chrono::steady_clock::duration spent_{};
};

// The runner that the program uses: real processes, kTimeLimit for all of
// them.
Runner& System();

// Where PATH finds an executable regular file called name, searching only
// its absolute entries; "" when none has one. A name holding "/" is taken as
// it is.
std::string LookPath(const std::string& name);

}  // namespace proc
