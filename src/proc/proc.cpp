#include "proc/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "error/errno_text.h"
#include "fsys/environment.h"
#include "text/text.h"

extern char** environ;

namespace proc {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0 &&
         access(path.c_str(), X_OK) == 0;
}

std::string SignalName(int sig) {
  const char* name = sigdescr_np(sig);
  std::string text = name ? name : "signal " + std::to_string(sig);
  // "Killed" reads "killed", but an abbreviation such as "CPU" or "I/O" at
  // the start stays as it is.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = char(text[0] - 'A' + 'a');
  }
  return text;
}

error::Error StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return error::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  std::string text = "signal: " + SignalName(WTERMSIG(status));
  if (WCOREDUMP(status)) text += " (core dumped)";
  return error::Error(text);
}

// The child's exit as an error; a status that cannot be collected fails too.
error::Error Wait(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) >= 0) return StatusError(status);
    if (errno != EINTR) return error::Error("wait: " + error::Reason(errno));
  }
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

class SystemRunner : public Runner {
 public:
  error::Result<std::string> Output(const std::vector<std::string>& argv) override {
    std::string path = LookPath(argv[0]);
    if (path.empty()) {
      return {"", error::Error("exec: " + text::Quote(argv[0]) +
                               ": executable file not found in $PATH")};
    }
    // An empty, "." or relative PATH entry names whatever directory the
    // process runs in; for a hook that is the project being worked on, whose
    // files must not decide which program runs.
    if (path[0] != '/' && argv[0].find('/') == std::string::npos) {
      return {"", error::Error("exec: " + text::Quote(argv[0]) +
                               ": cannot run executable found relative to current directory")};
    }
    return Spawn(path, argv);
  }

 private:
  static error::Result<std::string> Spawn(const std::string& path,
                                          const std::vector<std::string>& argv) {
    // A SIGCHLD ignored by the parent, and inherited, would have the system
    // reap the child itself and lose its exit status.
    signal(SIGCHLD, SIG_DFL);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {"", error::PathError("pipe", path, errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int spawn_errno = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawn_errno != 0) {
      close(out[0]);
      return {"", error::PathError("fork/exec", path, spawn_errno)};
    }
    std::string output = ReadAll(out[0]);
    close(out[0]);
    if (error::Error err = Wait(pid)) return {"", err};
    return {std::move(output), {}};
  }
};

}  // namespace

Runner& System() {
  static SystemRunner runner;
  return runner;
}

std::string LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : "";
  std::string path_list = fsys::Getenv("PATH");
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string::npos) end = path_list.size();
    std::string dir = path_list.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (!path_list.empty() && IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace proc
