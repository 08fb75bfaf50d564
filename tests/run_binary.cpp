#include "run_binary.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "proc/proc.h"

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

}  // namespace

void PrepareForkedRuns() {
  (void)unprivilegedBinary();
}

namespace {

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

std::vector<std::string> BinaryArgv(const std::string& binary,
                                    const std::vector<std::string>& args) {
  // HARBOR_BELL_TEST_WRAPPER (words split at blanks, e.g. a valgrind command
  // line) runs in front of the harbor-bell binary.
  std::vector<std::string> argv;
  if (const char* wrapper = getenv("HARBOR_BELL_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) argv.push_back(word);
  }
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult Run(const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::string binary = options.unprivileged ? unprivilegedBinary() : BinaryPath();
  std::vector<std::string> argv_strings;
  if (options.program.empty()) {
    argv_strings = BinaryArgv(binary, options.args);
  } else {
    argv_strings.push_back(options.program);
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  }
  std::vector<std::string> env_strings = options.env;
  if (options.program.empty() && options.binary_on_path) putOnPath(env_strings, binary);
  std::vector<char*> argv = cStrings(argv_strings);
  std::vector<char*> envp = cStrings(env_strings);
  signal(SIGPIPE, SIG_IGN);

  // vfork: the child only makes system calls before exec, and copying this
  // process's page tables for every run (a sanitizer build maps a great deal)
  // was a third of what the tests that run the binary hundreds of times cost.
  pid_t pid = vfork();
  if (pid < 0) throw std::runtime_error("vfork failed");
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

namespace {

// The values a command asks for in its one run, in the order it asks them.
// Constant-initialised: other files' constants are made from it.
constexpr const char* kAskedValues[] = {"window_name", "client_tty", "client_termname", "pane_tty"};

// The value that query asks for alone, or "".
std::string valueOf(const std::string& query) {
  for (std::string name : kAskedValues) {
    if (query == "display-message -p #{" + name + "}") return name;
  }
  return "";
}

// out as tmux's q: modifier gives it: a backslash before "|" and backslash.
std::string quoted(const std::string& out) {
  std::string q;
  for (char c : out) {
    if (c == '|' || c == '\\') q += '\\';
    q += c;
  }
  return q;
}

}  // namespace

std::string AskQuery(const std::vector<std::string>& names) {
  std::string format;
  for (std::string name : kAskedValues) {
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    if (!format.empty()) format += '|';
    format.append("#{q:").append(name).append("}");
  }
  return "display-message -p " + format;
}

void FakeTmux::Answer(const std::string& query, const std::string& out, int status) {
  cases_[query] = printfCommand(out) + "; exit " + std::to_string(status);
  SetValue(query, {.out = out, .status = status});
}

void FakeTmux::KillWith(const std::string& query, int signal) {
  cases_[query] = "kill -" + std::to_string(signal) + " $$";
  SetValue(query, {.signal = signal});
}

void FakeTmux::SetValue(const std::string& query, const Value& value) {
  std::string name = valueOf(query);
  if (!name.empty()) values_[name] = value;
  WriteScript();
}

void FakeTmux::WriteScript() const {
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + dir_ + "/tmux.log'\n";
  script += "case \"$*\" in\n";
  for (const auto& [query, action] : cases_) script += "'" + query + "') " + action + ";;\n";
  // Every run of several values, with at least one of them answered; a value
  // without an answer is answered empty, as its own query would have left it.
  for (unsigned subset = 1; subset < (1u << std::size(kAskedValues)); ++subset) {
    std::vector<std::string> names;
    std::string out;
    int status = 0, signal = 0;
    size_t answered = 0;
    for (size_t i = 0; i < std::size(kAskedValues); ++i) {
      if (!(subset & (1u << i))) continue;
      names.push_back(kAskedValues[i]);
      if (names.size() > 1) out += '|';
      auto it = values_.find(kAskedValues[i]);
      if (it == values_.end()) continue;
      ++answered;
      out += quoted(it->second.out);
      if (status == 0) status = it->second.status;
      if (signal == 0) signal = it->second.signal;
    }
    if (answered == 0) continue;
    std::string action = signal ? "kill -" + std::to_string(signal) + " $$"
                                : printfCommand(out) + "; exit " + std::to_string(status);
    script.append("'").append(AskQuery(names)).append("') ").append(action).append(";;\n");
  }
  script += "esac\nprintf 'unexpected call\\n' >&2\nexit 1\n";
  WriteFile(bin_dir_ + "/tmux", script, 0755);
}

std::string PassthroughAnswer(const std::string& global, const std::string& window,
                              const std::string& pane) {
  auto line = [](const std::string& value) {
    return value.empty() ? "" : "allow-passthrough " + value + "\n";
  };
  return line(pane) + "window\n" + line(window) + "global\n" + line(global);
}

std::string ClientAnswer(const std::string& tty, const std::string& termname) {
  return quoted(tty) + "|" + quoted(termname) + "\n";
}

std::vector<std::string> FakeTmux::Calls() const {
  std::vector<std::string> calls;
  std::ifstream log(dir_ + "/tmux.log");
  for (std::string line; std::getline(log, line);) calls.push_back(line);
  return calls;
}

}  // namespace harness

namespace harness {

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ShellLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv)
    line.append(line.empty() ? "" : " ").append(ShellQuote(word));
  return line;
}

std::string ProgramLine(const std::vector<std::string>& args) {
  const char* wrapper = getenv("HARBOR_BELL_TEST_WRAPPER");
  std::string line = wrapper ? std::string(wrapper) + " " : "";
  line += ShellQuote(BinaryPath());
  for (const std::string& arg : args) line.append(" ").append(ShellQuote(arg));
  return line;
}

Background::Background(std::vector<std::string> argv, std::vector<std::string> env,
                       const std::string& out, const std::string& err, bool unprivileged) {
  std::vector<char*> args = cStrings(argv), envp = cStrings(env);
  pid_t parent = getpid();
  pid_ = fork();
  // Both sides set the group, so that it exists whichever runs first.
  if (pid_ != 0) {
    if (pid_ > 0) setpgid(pid_, pid_);
    return;
  }
  setpgid(0, 0);
  int in = open("/dev/null", O_RDONLY);
  int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out_fd < 0 || err_fd < 0) _exit(126);
  dup2(in, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // wlroots compositors refuse to run as root.
  if (unprivileged && !DropToUnprivileged()) _exit(126);
  // After the change of user, which clears it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

Background::~Background() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> TmuxSocket::Command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {tmux_, "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult TmuxSocket::Tmux(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = Command(args);
  return Run({.args = std::vector<std::string>(argv.begin() + 1, argv.end()),
              .env = {"PATH=/usr/bin:/bin"},
              .program = tmux_});
}

std::string TmuxSocket::Query(const std::string& format, const std::string& target) const {
  RunResult r = Tmux({"display-message", "-p", "-t", target, format});
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

std::string TmuxSocket::PaneVariable(const std::string& name, const std::string& target) const {
  std::string pid = Query("#{pane_pid}", target);
  if (pid.empty()) return "";
  std::string environ = ReadFile("/proc/" + pid + "/environ");
  std::string prefix = name + "=";
  for (size_t at = 0; at < environ.size(); at = environ.find('\0', at) + 1) {
    if (environ.compare(at, prefix.size(), prefix) == 0) {
      return environ.substr(at, environ.find('\0', at) - at);
    }
  }
  return "";
}

std::string TmuxSocket::AllPanes() const {
  std::string shown;
  std::istringstream panes(Tmux({"list-panes", "-a", "-F", "#{pane_id}"}).out);
  for (std::string pane; std::getline(panes, pane);) {
    shown += Tmux({"capture-pane", "-p", "-t", pane}).out;
  }
  return shown;
}

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// A port that nothing listens on just now, chosen by the system.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

std::string userName() {
  passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

}  // namespace

::testing::AssertionResult Sshd::Start() {
  if (!Exists(kSshd) || proc::LookPath("ssh").empty()) {
    return ::testing::AssertionFailure() << "the ssh tests need the package openssh-server";
  }
  for (std::string key : {"host_key", "client_key"}) {
    RunResult r = Run({.args = {"-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + key},
                       .env = {"PATH=/usr/bin:/bin"},
                       .program = proc::LookPath("ssh-keygen")});
    if (r.status != 0) return ::testing::AssertionFailure() << "ssh-keygen: " << r.err;
  }
  WriteFile(dir_ + "/authorized_keys", ReadFile(dir_ + "/client_key.pub"), 0600);
  // The port is free when it is picked, but another program (a suite
  // beside this one) may take it before sshd binds it: then sshd gives up
  // at once, and another port is tried.
  const std::string log = dir_ + "/sshd.log";
  for (int attempt = 0; attempt < 5; ++attempt) {
    WriteFile(log, "");
    if (listen()) return ::testing::AssertionSuccess();
    if (ReadFile(log).find("Address already in use") == std::string::npos) break;
    // That sshd has ended (listen reaped it).
    pid_ = -1;
  }
  return ::testing::AssertionFailure() << "sshd did not come up: " << ReadFile(log);
}

bool Sshd::listen() {
  port_ = freePort();
  WriteFile(dir_ + "/sshd_config",
            "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + dir_ +
                "/host_key\nPidFile " + dir_ + "/sshd.pid\nAuthorizedKeysFile " + dir_ +
                "/authorized_keys\nAllowUsers " + userName() +
                "\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                "UsePAM no\nStrictModes no\nPrintMotd no\nPrintLastLog no\n");
  std::string cfg = dir_ + "/sshd_config", log = dir_ + "/sshd.log";
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // As root sshd wants its privilege separation directory under /run.
    if (geteuid() == 0 &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
         mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
         mkdir("/run/sshd", 0755) != 0)) {
      dprintf(2, "no private /run: %s\n", strerror(errno));
      _exit(126);
    }
    execl(kSshd, kSshd, "-D", "-e", "-f", cfg.c_str(), nullptr);
    _exit(127);
  }
  bool up = Eventually([&] {
    std::vector<std::string> argv = Ssh("true");
    argv.erase(std::find(argv.begin(), argv.end(), "-tt"));
    RunResult r = Run({.args = std::vector<std::string>(argv.begin() + 1, argv.end()),
                       .env = {"PATH=/usr/bin:/bin"},
                       .program = argv[0]});
    return r.status == 0 || waitpid(pid_, nullptr, WNOHANG) != 0;
  });
  return up && Exists(dir_ + "/sshd.pid");
}

Sshd::~Sshd() {
  if (pid_ <= 0) return;
  // The pid file names the listener, which is the child started here.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> Sshd::Ssh(const std::string& remote_command) const {
  return {proc::LookPath("ssh"),
          "-F",
          "/dev/null",
          "-q",
          "-tt",
          "-p",
          std::to_string(port_),
          "-i",
          dir_ + "/client_key",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "LogLevel=ERROR",
          userName() + "@127.0.0.1",
          remote_command};
}

}  // namespace harness
