#include "run_binary.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

std::string BinaryPath() {
  return HARBOR_BELL_BINARY;
}
namespace {

std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The binary where the unprivileged user can reach it, whatever the modes
// of the build directory's parents: as root, a copy in a directory of its own
// under the temporary directory, removed when the test process ends.
const std::string& unprivilegedBinary() {
  static const std::string path = [] {
    if (geteuid() != 0) return BinaryPath();
    static TempDir dir;
    chmod(dir.path().c_str(), 0755);
    std::string copy = dir / "harbor-bell";
    std::filesystem::copy_file(BinaryPath(), copy);
    chmod(copy.c_str(), 0755);
    return copy;
  }();
  return path;
}

// In the child: drops root for the unprivileged user, and limits file sizes.
void restrictChild(const RunOptions& options) {
  if (options.unprivileged && !DropToUnprivileged()) _exit(126);
  if (options.file_size_limit >= 0) {
    rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    signal(SIGXFSZ, SIG_IGN);
  }
}

// The agents run the hooks by the name harbor-bell, which doctor looks for
// through PATH: the binary's own directory goes last on it.
void putOnPath(std::vector<std::string>& env, const std::string& binary) {
  const std::string dir = std::filesystem::path(binary).parent_path();
  for (std::string& var : env) {
    if (!var.starts_with("PATH=")) continue;
    var += var == "PATH=" ? dir : ":" + dir;
    return;
  }
  env.push_back("PATH=" + dir);
}

void pump(int out_fd, int err_fd, int in_fd, const std::string& input, RunResult& result) {
  size_t written = 0;
  if (in_fd >= 0 && input.empty()) close(in_fd), in_fd = -1;
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        (i == 0 ? out_fd : err_fd) = -1;
      } else {
        (i == 0 ? result.out : result.err).append(buf, size_t(n));
      }
    }
    if (in_fd >= 0 && fds[2].revents) {
      ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += size_t(n);
      if (n < 0 || written == input.size()) close(in_fd), in_fd = -1;
    }
  }
  if (in_fd >= 0) close(in_fd);
}

}  // namespace

RunResult Run(const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  // HARBOR_BELL_TEST_WRAPPER (words split at blanks, e.g. a valgrind command
  // line) runs in front of the harbor-bell binary.
  std::vector<std::string> argv_strings;
  if (const char* wrapper = getenv("HARBOR_BELL_TEST_WRAPPER");
      wrapper && options.program.empty()) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) argv_strings.push_back(word);
  }
  std::string binary = options.unprivileged ? unprivilegedBinary() : BinaryPath();
  argv_strings.push_back(options.program.empty() ? binary : options.program);
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_strings = options.env;
  if (options.program.empty() && options.binary_on_path) putOnPath(env_strings, binary);
  std::vector<char*> argv = cStrings(argv_strings);
  std::vector<char*> envp = cStrings(env_strings);
  signal(SIGPIPE, SIG_IGN);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.new_session) setsid();
    restrictChild(options);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
    dup2(in_pipe[0], 0);
    dup2(options.stdout_fd >= 0 ? options.stdout_fd : out_pipe[1], 1);
    dup2(options.stderr_fd >= 0 ? options.stderr_fd : err_pipe[1], 2);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  int keep_open = options.stdin_kept_open ? in_pipe[1] : -1;
  // A kept-open pipe still carries the input first; it must fit the pipe's buffer.
  if (keep_open >= 0 && !options.stdin_data.empty() &&
      write(keep_open, options.stdin_data.data(), options.stdin_data.size()) !=
          ssize_t(options.stdin_data.size())) {
    throw std::runtime_error("stdin write failed");
  }
  pump(out_pipe[0], err_pipe[0], options.stdin_kept_open ? -1 : in_pipe[1], options.stdin_data,
       result);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (keep_open >= 0) close(keep_open);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

FakeTmux::FakeTmux(const std::string& dir) : dir_(dir), bin_dir_(dir + "/bin") {
  mkdir(bin_dir_.c_str(), 0755);
  WriteScript();
}

namespace {

// Shell text that prints s byte for byte through printf's octal escapes.
std::string printfCommand(const std::string& s) {
  std::string cmd = "printf '";
  for (unsigned char c : s) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\%03o", c);
    cmd += buf;
  }
  return cmd + "'";
}

}  // namespace

void FakeTmux::Answer(const std::string& query, const std::string& out, int status) {
  cases_[query] = printfCommand(out) + "; exit " + std::to_string(status);
  WriteScript();
}

void FakeTmux::KillWith(const std::string& query, int signal) {
  cases_[query] = "kill -" + std::to_string(signal) + " $$";
  WriteScript();
}

void FakeTmux::WriteScript() const {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + dir_ + "/tmux.log'\n";
  script += "case \"$*\" in\n";
  for (const auto& [query, action] : cases_) script += "'" + query + "') " + action + ";;\n";
  script += "esac\nprintf 'unexpected call\\n' >&2\nexit 1\n";
  WriteFile(bin_dir_ + "/tmux", script, 0755);
}

std::vector<std::string> FakeTmux::Calls() const {
  std::vector<std::string> calls;
  std::ifstream log(dir_ + "/tmux.log");
  for (std::string line; std::getline(log, line);) calls.push_back(line);
  return calls;
}

}  // namespace harness
