#pragma once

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

}  // namespace harness
