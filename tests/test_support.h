#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "io/io.h"

// What unit tests and tests of the built binary share: temporary
// directories and files, scoped changes to the process (environment, working
// directory, umask), a writer that fails, waiting for what is sure to happen,
// a pseudo-terminal that records what reaches it, and work done in a child
// process, unprivileged if need be.
namespace harness {

std::string SourceDir();

// A fresh directory under the system's temporary directory, removed with all
// it holds (permissions a test took away are given back first).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// The file's bytes, or nothing where it cannot be read (not there yet).
std::string ReadIfThere(const std::string& path);
void WriteFile(const std::string& path, const std::string& content, int mode = 0644);
bool Exists(const std::string& path);
ino_t Inode(const std::string& path);  // 0 where there is nothing
// The names in a directory, sorted, without "." and ".."; nothing where it
// cannot be read.
std::vector<std::string> NamesIn(const std::string& dir);
// The text's lines, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// The letters and digits of a text, each run of other characters one space,
// the whole at most 48 characters: what a case of a table that a
// parameterized test runs prints of itself (through PrintTo), safe to stand
// in a test's name.
std::string CaseWords(std::string_view text);

// Names each case of a parameterized test, a test of its own: its place in the
// table, then what it prints of itself (CaseWords), spaces as '_'.
struct CaseNamer {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return Name(info.index, ::testing::PrintToString(info.param));
  }
  static std::string Name(size_t index, std::string_view printed);
};

// Sets or unsets environment variables for one scope; each variable it
// touched gets its old value back, or is unset again, when it goes.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // value nullptr unsets the variable.
  ScopedEnv(const std::string& name, const char* value) { Set(name, value); }
  ScopedEnv(const std::string& name, std::optional<std::string> value) {
    Set(name, std::move(value));
  }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const char* value) {
    Set(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  void Set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the scope in another working directory and comes back afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  // Moves on to another directory; the first one is still where it comes back to.
  void Enter(const std::string& dir) const;

 private:
  std::string old_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A writer whose every write fails with the same error.
class FailingWriter : public io::Writer {
 public:
  explicit FailingWriter(std::string message = "write /dev/stdout: broken pipe")
      : message_(std::move(message)) {}
  error::Error Write(std::string_view) override { return error::Error(message_); }

 private:
  std::string message_;
};

// How long a test waits for something that is sure to happen.
inline constexpr std::chrono::seconds kEndToEndDeadline{30};
// Polls until ready() holds or the deadline passes; the answer is ready()'s.
bool Eventually(const std::function<bool()>& ready);

// A pseudo-terminal of 80 by 24 in raw mode that the test owns, recording
// every byte that reaches it: the test holds its master side, where a
// terminal emulator would read, and keeps its slave side open. Its path can
// stand for a tmux client's terminal, or Start runs a program on it (a tmux
// client, ssh) as the terminal outside everything.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& path() const { return path_; }
  // Runs argv with env as the leader of a session of its own, with the
  // terminal as its controlling terminal, standard input and output; the
  // session is killed when the terminal goes. false when there is no process.
  bool Start(std::vector<std::string> argv, std::vector<std::string> env);
  // What the terminal has received since the last call, but for the bytes
  // that Fill wrote: all that arrives until nothing more has come for 100 ms.
  std::string Received();
  // Reads until needle shows up at or after offset from of everything
  // received, or the deadline passes.
  bool Receives(const std::string& needle, size_t from = 0);
  // Everything received so far, after reading what is waiting.
  const std::string& Screen();
  // Fills the terminal's buffers, as when its reader has stopped reading,
  // until it takes no more output, or only room bytes more. What it had
  // received before counts as taken by Received.
  void Fill(size_t room = 0);

 private:
  // Reads what is waiting, after waiting up to wait for it; false when
  // nothing came.
  bool Drain(std::chrono::milliseconds wait);
  int master_ = -1, slave_ = -1;
  std::string path_;
  pid_t session_ = -1;
  std::string screen_;
  size_t taken_ = 0;   // bytes of screen_ that Received has returned
  size_t filled_ = 0;  // bytes of Fill's still to come before the rest
};

// The user that unprivileged work runs as when the tests run as root (nobody).
inline constexpr uid_t kUnprivilegedUid = 65534;
// Hands path and everything under it to that user, when running as root, so
// that unprivileged work owns it.
void GiveToUnprivileged(const std::string& path);
// As root, becomes that user for good (no supplementary groups); false when
// that fails. Does nothing for any other user. Only for a child process.
bool DropToUnprivileged();

// Runs body in a child process and returns the text it returned, so that a
// test can change limits, signals or privileges without touching the test
// process. With unprivileged set the child first drops to kUnprivilegedUid.
// A child that fails to do so, or does not end normally, gives "<child failed>".
std::string InChild(const std::function<std::string()>& body, bool unprivileged = false);

}  // namespace harness
