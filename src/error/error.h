#pragma once

#include <memory>
#include <string>
#include <utility>

namespace error {

// An error value: empty means success. Errors are returned, never thrown.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message)
      : state_(std::make_shared<State>(State{std::move(message), {}})) {}

  // Wraps cause under a prefix: the text is prefix followed by the cause's text,
  // and the cause stays reachable through cause().
  static Error Wrap(const std::string& prefix, const Error& cause);

  explicit operator bool() const { return state_ != nullptr; }
  bool ok() const { return state_ == nullptr; }
  const std::string& message() const;
  // The wrapped error, or an empty error when there is none.
  Error cause() const;

 private:
  struct State {
    std::string message;
    std::shared_ptr<const State> cause;
  };
  explicit Error(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// A value together with an error, for operations that return both.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace error
