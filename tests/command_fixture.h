#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_binary.h"

// A temporary HOME holding a directory named work (the commands' working
// directory), a fake tmux first on PATH, and an environment of only HOME and
// PATH plus what a case adds.
class CommandTest : public ::testing::Test {
 protected:
  CommandTest() : tmux_(tmux_dir_.path()), work_(home_ / "work") { mkdir(work_.c_str(), 0755); }

  struct Call {
    std::vector<std::string> args;
    std::string stdin_data;
    std::vector<std::string> env;  // added to HOME and PATH
    bool stdin_kept_open = false;
    std::string cwd;  // empty: the work directory
  };

  harness::RunResult Run(const Call& call) {
    std::vector<std::string> env = {"HOME=" + home_.path(), "PATH=" + tmux_.bin_dir()};
    env.insert(env.end(), call.env.begin(), call.env.end());
    return harness::Run({.args = call.args,
                         .env = env,
                         .stdin_data = call.stdin_data,
                         .stdin_kept_open = call.stdin_kept_open,
                         .cwd = call.cwd.empty() ? work_ : call.cwd});
  }

  std::string ConfigPath() const { return home_ / ".config/harbor-bell/config.toml"; }

  void WriteConfig(const std::string& toml) {
    mkdir((home_ / ".config").c_str(), 0755);
    mkdir((home_ / ".config/harbor-bell").c_str(), 0755);
    harness::WriteFile(ConfigPath(), toml);
  }

  // A directory where the configuration file belongs: loading it fails.
  std::string BreakConfig() {
    mkdir((home_ / ".config").c_str(), 0755);
    mkdir((home_ / ".config/harbor-bell").c_str(), 0755);
    mkdir(ConfigPath().c_str(), 0755);
    return "harbor-bell: " + ConfigPath() + ": not a regular file\n";
  }

  void ExpectResult(const harness::RunResult& r, const std::string& out, const std::string& err,
                    int status, const std::vector<std::string>& calls = {}) {
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(tmux_.Calls(), calls);
  }

  // Forgets the tmux calls recorded so far.
  void ClearCalls() { unlink((tmux_dir_ / "tmux.log").c_str()); }

  static constexpr char kTmuxEnv[] = "TMUX=/tmp/tmux-1000/default,4242,0";

  harness::TempDir home_, tmux_dir_;
  harness::FakeTmux tmux_;
  std::string work_;
};
