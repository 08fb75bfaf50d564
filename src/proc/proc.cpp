#include "proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "error/errno_text.h"
#include "fsys/environment.h"
#include "text/text.h"

extern char** environ;

namespace proc {
namespace {

using Clock = std::chrono::steady_clock;

// The agents wait for every hook, so a tmux that does not answer (a stopped
// server, a wedged client) must not hold them up for longer than this.
constexpr auto kTimeLimit = std::chrono::seconds(1);
constexpr char kTimedOut[] = "timed out after 1s";
// How often the child is looked at where the kernel gives no descriptor for
// its exit.
constexpr int kExitPollMs = 5;

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0 &&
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
  std::string path_list = fsys::Getenv("PATH");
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

// A started child: its id, the read end of its stdout (non-blocking), and a
// descriptor that turns readable when it exits (-1 where there is none).
struct Child {
  pid_t pid = -1;
  int out = -1;
  int exit_fd = -1;
};

// Reads one chunk of what the pipe holds; false once it is closed on the
// other side or fails.
bool readChunk(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Takes what the pipe holds at this moment and no more, so that a descendant
// still writing into it cannot keep the run going.
void readPending(int fd, std::string& out) {
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0) return;
  for (size_t want = out.size() + size_t(pending); out.size() < want;) {
    if (!readChunk(fd, out)) return;
  }
}

int pollTimeoutMs(Clock::time_point deadline, bool have_exit_fd) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  int ms = int(std::max<decltype(left)>(left, 0));
  return have_exit_fd ? ms : std::min(ms, kExitPollMs);
}

// Collects the child's stdout until the child exits or the time limit
// passes; a child still running then is killed.
error::Result<std::string> collectUntilExit(const Child& child) {
  std::string output;
  Clock::time_point deadline = Clock::now() + kTimeLimit;
  bool out_open = true;
  for (;;) {
    if (std::optional<error::Error> end = reapIfExited(child.pid)) {
      if (*end) return *end;
      if (out_open) readPending(child.out, output);
      return output;
    }
    if (Clock::now() >= deadline) return killAndReap(child.pid, error::Error(kTimedOut));
    pollfd fds[2] = {{out_open ? child.out : -1, POLLIN, 0}, {child.exit_fd, POLLIN, 0}};
    if (poll(fds, 2, pollTimeoutMs(deadline, child.exit_fd >= 0)) < 0 && errno != EINTR) {
      return killAndReap(child.pid, error::Error("poll: " + error::Reason(errno)));
    }
    if (fds[0].revents != 0) out_open = readChunk(child.out, output);
  }
}

// A descriptor that turns readable when the process exits, -1 on kernels
// without one (before Linux 5.3). Called through syscall, as glibc 2.36
// declares pidfd_open without C linkage for C++.
int openExitDescriptor(pid_t pid) {
  return int(syscall(SYS_pidfd_open, pid, 0));
}

std::vector<char*> argPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// Starts the child; the caller closes child.out and child.exit_fd.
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
  // exec; tmux gets the default back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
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
  child.exit_fd = openExitDescriptor(child.pid);
  return child;
}

class SystemRunner : public Runner {
 public:
  error::Result<std::string> Output(const std::vector<std::string>& argv) override {
    const std::string& name = argv[0];
    Found found = name.find('/') != std::string::npos ? Found{LookPath(name)} : searchPath(name);
    if (found.relative_only) {
      return error::Error("exec: " + text::Quote(name) +
                          ": cannot run executable found relative to current directory");
    }
    if (found.path.empty()) {
      return error::Error("exec: " + text::Quote(name) + ": executable file not found in $PATH");
    }
    // A SIGCHLD ignored by the parent, and inherited, would have the system
    // reap the child itself and lose its exit status.
    signal(SIGCHLD, SIG_DFL);
    error::Result<Child> child = start(found.path, argv);
    if (!child.ok()) return child.error();
    error::Result<std::string> output = collectUntilExit(child.value());
    close(child.value().out);
    if (child.value().exit_fd >= 0) close(child.value().exit_fd);
    return output;
  }
};

}  // namespace

Runner& System() {
  static SystemRunner runner;
  return runner;
}

std::string LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  return searchPath(name).path;
}

}  // namespace proc
