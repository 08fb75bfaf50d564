#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "proc/proc.h"

namespace harness {

// A process runner for unit tests: answers every run with the same output,
// or fails with the same error text, and records each argument list.
class FakeRunner : public proc::Runner {
 public:
  explicit FakeRunner(std::string out = "", std::string err = "")
      : out_(std::move(out)), err_(std::move(err)) {}
  error::Result<std::string> Output(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    if (!err_.empty()) return error::Error(err_);
    return out_;
  }
  std::vector<std::vector<std::string>> calls;

 private:
  std::string out_, err_;
};

// Answers each tmux query by its format argument (the last one) with an
// output or an error text; a format it was not given fails the run. Records
// the formats asked for.
class TmuxAnswers : public proc::Runner {
 public:
  struct Answer {
    std::string out, err;
  };
  explicit TmuxAnswers(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {}
  error::Result<std::string> Output(const std::vector<std::string>& argv) override {
    asked.push_back(argv.back());
    auto it = answers_.find(argv.back());
    std::string err = it == answers_.end() ? "exit status 1" : it->second.err;
    if (!err.empty()) return error::Error(err);
    return it->second.out;
  }
  std::vector<std::string> asked;

 private:
  std::map<std::string, Answer> answers_;
};

}  // namespace harness
