/*
 * Gives tests self-undoing changes to the process, files, a recorded terminal and work in a child.
 * The scoped classes note the old state before changing it and restore it in their destructors. In
 * Pty, a program or Fill writes to the slave side, and Drain, the only reader of the master side,
 * appends to screen_. Received, Receives and Screen all go through Drain and share that one
 * growing text, with taken_ and filled_ counting what to leave out.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness {

std::string SourceDir() {
  return HARBOR_BELL_SOURCE_DIR;
}

TempDir::TempDir() {
  std::string pattern =
      std::filesystem::temp_directory_path().string() + "/harbor-bell-test.XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back permissions that a test took away, so the tree can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator hands out a directory before descending into it, so this chmod comes in time
    // for the next increment to open it. Links are left out because chmod would follow them out of
    // the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// A space is added only after a letter or digit, so leading and repeated separators vanish: "--a,
// b!" grows to "a b " and then loses its last blank.
std::string CaseWords(std::string_view text) {
  std::string words;
  for (char c : text) {
    if (words.size() >= 48) break;
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

// Index 3 with "a, b" gives "03_a_b", and without any words just "03". The index keeps names apart
// when two cases print the same text, since gtest needs them unique.
std::string CaseNamer::Name(size_t index, std::string_view printed) {
  char place[8];
  snprintf(place, sizeof place, "%02zu", index);
  std::string name = place;
  const std::string words = CaseWords(printed);
  if (!words.empty()) name += "_" + words;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// The content goes to a neighbouring file that rename then puts in place, so path changes from the
// old file to the new one in one step, with a new inode. The inner block closes the stream first,
// which flushes it.
void WriteFile(const std::string& path, const std::string& content, int mode) {
  std::string tmp = path + ".tmp-write";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
  }
  chmod(tmp.c_str(), mode_t(mode));
  if (rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + path);
}

bool Eventually(const std::function<bool()>& ready) {
  using Clock = std::chrono::steady_clock;
  for (auto end = Clock::now() + kEndToEndDeadline; Clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return ready();
}

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      fcntl(master_, F_SETFL, O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  path_ = ptsname(master_);
  // Without O_NONBLOCK a write to a full terminal would block, where fillBytes counts on EAGAIN.
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios mode;
  if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) throw std::runtime_error("cannot open " + path_);
  // Raw mode keeps the terminal from turning line feeds into CR LF, so the bytes recorded are
  // those written.
  cfmakeraw(&mode);
  if (tcsetattr(slave_, TCSANOW, &mode) != 0 || ioctl(master_, TIOCSWINSZ, &size) != 0) {
    throw std::runtime_error("cannot set up " + path_);
  }
}

Pty::~Pty() {
  if (session_ > 0) {
    // Start's child calls setsid, which makes its pid the number of its process group too; the
    // minus sign addresses that group.
    kill(-session_, SIGKILL);
    waitpid(session_, nullptr, 0);
  }
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool Pty::Start(std::vector<std::string> argv, std::vector<std::string> env) {
  if (session_ > 0) return false;
  std::vector<char*> args, envp;
  for (std::string& s : argv) args.push_back(s.data());
  for (std::string& s : env) envp.push_back(s.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  session_ = fork();
  if (session_ != 0) return session_ > 0;
  setsid();
  // Opened anew after setsid, since only a session leader can take a controlling terminal, and
  // without O_NONBLOCK, so the program gets ordinary blocking input and output.
  int slave = open(path_.c_str(), O_RDWR);
  if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
  dup2(slave, 0);
  dup2(slave, 1);
  dup2(slave, 2);
  if (slave > 2) close(slave);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

bool Pty::Drain(std::chrono::milliseconds wait) {
  pollfd in{master_, POLLIN, 0};
  if (poll(&in, 1, int(wait.count())) != 1) return false;
  bool got = false;
  char buf[65536];
  for (ssize_t n; (n = read(master_, buf, sizeof buf)) > 0;) {
    // Fill's bytes arrive ahead of later output and are cut from the front. With filled_ at 5000,
    // a read of 4096 is dropped whole and leaves 904; a next read of 1000 loses 904 and adds 96 to
    // screen_.
    const size_t dropped = std::min(filled_, size_t(n));
    filled_ -= dropped;
    screen_.append(buf + dropped, size_t(n) - dropped);
    got = true;
  }
  return got;
}

std::string Pty::Received() {
  while (Drain(std::chrono::milliseconds(100))) {
  }
  // Receives and Screen leave taken_ alone, so text they have already read is still returned here.
  std::string got = screen_.substr(taken_);
  taken_ = screen_.size();
  return got;
}

bool Pty::Receives(const std::string& needle, size_t from) {
  return Eventually([&] {
    Drain(std::chrono::milliseconds(0));
    return screen_.find(needle, from) != std::string::npos;
  });
}

const std::string& Pty::Screen() {
  Drain(std::chrono::milliseconds(0));
  return screen_;
}

namespace {

// Writes single bytes to the slave until it takes no more or limit bytes are
// written. The kernel moves output on in the background, making room as it
// goes, so the terminal counts as full only when no room has come 100 ms
// after a write was refused.
size_t fillBytes(int slave, size_t limit) {
  size_t total = 0;
  while (total < limit) {
    if (write(slave, "x", 1) == 1) {
      ++total;
      continue;
    }
    pollfd room{slave, POLLOUT, 0};
    if (errno != EAGAIN || poll(&room, 1, 100) != 1) break;
  }
  return total;
}

}  // namespace

// Where the terminal's buffers end depends on how they were filled, so the
// room is made by filling an empty terminal the same way twice: once to
// learn what it holds, once to stop short of that.
void Pty::Fill(size_t room) {
  Received();
  const size_t capacity = fillBytes(slave_, SIZE_MAX);
  filled_ = capacity;
  if (room == 0) return;
  // Reading the first filling back empties the terminal and brings filled_ down to 0 before it is
  // set again. If the first pass took 5000 bytes and room is 100, the second writes 4900; ending
  // short of that means the terminal did not fill the same way.
  Received();
  filled_ = capacity - room;
  if (capacity <= room || fillBytes(slave_, filled_) != filled_) {
    throw std::runtime_error("cannot fill " + path_);
  }
}

std::string ReadIfThere(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

ino_t Inode(const std::string& path) {
  // Zeroed first, so that a failed lstat leaves inode 0 as the answer.
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_ino;
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ScopedEnv::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = getenv(name.c_str());
  // The old value is copied before the change, because setenv and unsetenv may invalidate the
  // pointer that getenv returned.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a variable set twice ends with the value from before both.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
  }
}

ScopedCwd::ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path().string()) {
  Enter(dir);
}

ScopedCwd::~ScopedCwd() {
  if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_;
}

void ScopedCwd::Enter(const std::string& dir) const {
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

void GiveToUnprivileged(const std::string& path) {
  if (geteuid() != 0) return;
  std::error_code ec;
  if (lchown(path.c_str(), kUnprivilegedUid, kUnprivilegedUid) != 0) {
    throw std::runtime_error("cannot chown " + path);
  }
  // symlink_status looks at the link itself, so a link to a directory is handed over but the tree
  // behind it is not walked.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (lchown(entry.path().c_str(), kUnprivilegedUid, kUnprivilegedUid) != 0) {
      throw std::runtime_error("cannot chown " + entry.path().string());
    }
  }
}

bool DropToUnprivileged() {
  if (geteuid() != 0) return true;
  // The user ID goes last: once it is given up, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(kUnprivilegedUid) == 0 &&
         setuid(kUnprivilegedUid) == 0;
}

std::string InChild(const std::function<std::string()>& body, bool unprivileged) {
  int fds[2];
  // Close-on-exec, so that a program the body starts cannot hold the result open.
  if (pipe2(fds, O_CLOEXEC) != 0) return "<pipe failed>";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (unprivileged && !DropToUnprivileged()) _exit(3);
    std::string out = body();
    if (write(fds[1], out.data(), out.size()) != ssize_t(out.size())) _exit(4);
    // _exit skips the destructors and exit handlers copied from the parent, which could otherwise
    // remove the parent's temporary directories.
    _exit(0);
  }
  // While the parent held its own write end open, the read loop below would never see the end.
  // That loop comes before waitpid because a child with more text than the pipe holds blocks until
  // someone reads.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return out;
}

}  // namespace harness
