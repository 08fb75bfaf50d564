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
// output or an error text; a format it was not given fails the run. A format
// that asks for several values at once, "#{q:window_name}|#{q:client_tty}",
// as tmux::Ask does, is answered from the answers to "#{window_name}" and
// "#{client_tty}", escaped and joined as tmux does; it fails when one of them
// fails. Records the formats asked for.
class TmuxAnswers : public proc::Runner {
 public:
  struct Answer {
    std::string out, err;
  };
  explicit TmuxAnswers(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {}
  error::Result<std::string> Output(const std::vector<std::string>& argv) override {
    asked.push_back(argv.back());
    Answer answer = AnswerTo(argv.back());
    if (!answer.err.empty()) return error::Error(answer.err);
    return answer.out;
  }
  std::vector<std::string> asked;

 private:
  Answer AnswerTo(const std::string& format) const {
    if (!format.starts_with("#{q:")) return Single(format);
    Answer joined;
    size_t start = 0;
    while (start < format.size()) {
      size_t end = format.find('|', start);
      if (end == std::string::npos) end = format.size();
      // "#{q:NAME}" answered as "#{NAME}".
      Answer part = Single("#{" + format.substr(start + 4, end - start - 4));
      if (!part.err.empty()) return part;
      if (start > 0) joined.out += '|';
      for (char c : part.out) {
        if (c == '|' || c == '\\') joined.out += '\\';
        joined.out += c;
      }
      start = end + 1;
    }
    return joined;
  }
  Answer Single(const std::string& format) const {
    auto it = answers_.find(format);
    if (it == answers_.end()) return {"", "exit status 1"};
    return it->second;
  }
  std::map<std::string, Answer> answers_;
};

}  // namespace harness
