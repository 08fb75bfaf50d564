#include "proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "env/env.h"
#include "error/errno_text.h"
#include "text/text.h"

extern char** environ;

namespace proc {
namespace {

using Clock = std::chrono::steady_clock;

// "1s", "250ms": the time limit as the timeout error shows it.
std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

// Only a regular file can be run, so a directory, FIFO or device of the
// name is passed over, as sh passes it over.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         access(path.c_str(), X_OK) == 0;
}

struct Found {
  std::string path;            // in an absolute entry; "" when none has it
  bool relative_only = false;  // an empty, "." or relative entry has it
};

// An empty, "." or relative PATH entry names whatever directory the process
// runs in; for a hook that is the project being worked on, whose files must
// not decide which program runs. Such entries are passed over.
Found searchPath(const std::string& name) {
  Found found;
  std::string path_list = env::Get("PATH");
  if (path_list.empty()) return found;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = std::min(path_list.find(':', start), path_list.size());
    std::string dir = path_list.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (isExecutableFile(candidate)) {
      if (dir.starts_with('/')) return {candidate, false};
      found.relative_only = true;
    }
    start = end + 1;
  }
  return found;
}

std::string signalName(int sig) {
  // sigdescr_np (glibc 2.32 and later) gives the English description
  // whatever the locale, unlike strsignal: error lines read the same on every
  // machine and tests can compare them whole.
  const char* name = sigdescr_np(sig);
  std::string text = name ? name : "signal " + std::to_string(sig);
  // "Killed" reads "killed", but an abbreviation such as "CPU" or "I/O" at
  // the start stays as it is.
  const bool abbreviation = text.size() < 2 || text[1] < 'a' || text[1] > 'z';
  return abbreviation ? text : text::LowerFirstLetter(std::move(text));
}

error::Error statusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return error::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  std::string text = "signal: " + signalName(WTERMSIG(status));
  if (WCOREDUMP(status)) text += " (core dumped)";
  return error::Error(text);
}

error::Error waitError() {
  return error::Error("wait: " + error::Reason(errno));
}

// The child's exit as an error (empty for success) once it has exited and
// been reaped; nothing while it runs.
std::optional<error::Error> reapIfExited(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return statusError(status);
    if (got == 0) return std::nullopt;
    if (errno != EINTR) return waitError();
  }
}

error::Error killAndReap(pid_t pid, error::Error why) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return why;
}

// A started child: its id and the read end of its stdout (non-blocking).
struct Child {
  pid_t pid = -1;
  int out = -1;
};

void ignoreSignal(int) {}

// While alive, a child's exit interrupts a wait that uses wait_mask(): SIGCHLD
// is blocked and caught by a handler that does nothing, and wait_mask() is
// the mask found on entry with SIGCHLD let through. A child that exits between
// a look at it and the wait leaves its SIGCHLD pending, which the wait takes
// as soon as it lets the signal through, so no exit is missed. The handler
// also keeps an ignored SIGCHLD from having the system reap the child and
// lose its status. This relies on the program having one thread: another
// could take the signal instead.
class ExitSignal {
 public:
  ExitSignal() {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &saved_mask_);
    struct sigaction wake {};
    wake.sa_handler = ignoreSignal;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &wake, &saved_action_);
    wait_mask_ = saved_mask_;
    sigdelset(&wait_mask_, SIGCHLD);
  }
  ExitSignal(const ExitSignal&) = delete;
  ExitSignal& operator=(const ExitSignal&) = delete;
  // The mask goes back first, so that a SIGCHLD still pending reaches the
  // handler that does nothing rather than the one found on entry.
  ~ExitSignal() {
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    sigaction(SIGCHLD, &saved_action_, nullptr);
  }
  const sigset_t& wait_mask() const { return wait_mask_; }

 private:
  sigset_t saved_mask_, wait_mask_;
  struct sigaction saved_action_;
};

// What the child prints, of which the first kOutputLimit bytes are kept; the
// rest is read, so that the child is not held up writing, and dropped.
struct Collected {
  std::string kept;
  size_t read = 0;

  void Add(const char* data, size_t n) {
    read += n;
    if (kept.size() < kOutputLimit) kept.append(data, std::min(n, kOutputLimit - kept.size()));
  }
};

// Reads one chunk of what the pipe holds; false once it is closed on the
// other side or fails.
bool readChunk(int fd, Collected& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.Add(buf, size_t(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Takes what the pipe holds at this moment and no more, so that a descendant
// still writing into it cannot keep the run going.
void readPending(int fd, Collected& out) {
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0) return;
  for (size_t want = out.read + size_t(pending); out.read < want;) {
    if (!readChunk(fd, out)) return;
  }
}

timespec timeLeft(Clock::time_point deadline) {
  auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
  auto seconds = std::chrono::floor<std::chrono::seconds>(left);
  return {time_t(seconds.count()), long(std::chrono::nanoseconds(left - seconds).count())};
}

error::Error timedOut(std::chrono::milliseconds limit) {
  return error::Error("timed out after " + durationText(limit));
}

// Collects the child's stdout until the child exits or the deadline passes;
// a child still running then is killed and the run fails with timed_out.
error::Result<std::string> collectUntilExit(const Child& child, const ExitSignal& exit_signal,
                                            Clock::time_point deadline,
                                            const error::Error& timed_out) {
  Collected output;
  bool out_open = true;
  for (;;) {
    if (std::optional<error::Error> end = reapIfExited(child.pid)) {
      if (*end) return *end;
      if (out_open) readPending(child.out, output);
      return std::move(output.kept);
    }
    if (Clock::now() >= deadline) return killAndReap(child.pid, timed_out);
    pollfd fd = {out_open ? child.out : -1, POLLIN, 0};
    timespec left = timeLeft(deadline);
    if (ppoll(&fd, 1, &left, &exit_signal.wait_mask()) < 0) {
      if (errno == EINTR) continue;
      return killAndReap(child.pid, error::Error("poll: " + error::Reason(errno)));
    }
    if (fd.revents != 0) out_open = readChunk(child.out, output);
  }
}

std::vector<char*> argPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// Starts the child; the caller closes child.out.
error::Result<Child> start(const std::string& path, const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return error::PathError("pipe", path, errno);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // This process ignores SIGPIPE, and an ignored signal stays ignored across
  // exec; tmux gets the default back, for SIGCHLD too, and no signal blocked:
  // not the SIGCHLD held off for the wait, nor any the program was started
  // with.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_setsigmask(&attr, &unblocked);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  Child child;
  int spawn_errno =
      posix_spawn(&child.pid, path.c_str(), &actions, &attr, argPointers(argv).data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawn_errno != 0) {
    close(out[0]);
    return error::PathError("fork/exec", path, spawn_errno);
  }
  child.out = out[0];
  return child;
}

}  // namespace

error::Result<std::string> SystemRunner::Output(const std::vector<std::string>& argv) {
  const std::string& name = argv[0];
  Found found = name.find('/') != std::string::npos ? Found{LookPath(name)} : searchPath(name);
  if (found.relative_only) {
    return error::Error("exec: " + text::Quote(name) +
                        ": cannot run executable found relative to current directory");
  }
  if (found.path.empty()) {
    return error::Error("exec: " + text::Quote(name) + ": executable file not found in $PATH");
  }
  if (spent_ >= time_limit_) return timedOut(time_limit_);
  const Clock::time_point started = Clock::now();
  ExitSignal exit_signal;
  error::Result<Child> child = start(found.path, argv);
  if (!child.ok()) return child.error();
  error::Result<std::string> output = collectUntilExit(
      child.value(), exit_signal, started + (time_limit_ - spent_), timedOut(time_limit_));
  close(child.value().out);
  spent_ += Clock::now() - started;
  return output;
}

Runner& System() {
  static SystemRunner runner;
  return runner;
}

std::string LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  return searchPath(name).path;
}

}  // namespace proc
