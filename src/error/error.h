#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace error {

// What kind of failure an error is, for the few callers that must tell one
// kind from the others; most errors have none.
enum Code : int {
  kNoCode = 0,
  kTooDeep,  // a JSON text nested deeper than its reader's bound
};

// An error value: empty means success. Errors are returned, never thrown.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message, Code code = kNoCode)
      : state_(std::make_shared<State>(State{std::move(message), {}, code})) {}

  // Wraps cause under a prefix: the text is prefix followed by the cause's text,
  // the cause stays reachable through cause(), and its code is kept.
  static Error Wrap(const std::string& prefix, const Error& cause);

  explicit operator bool() const { return state_ != nullptr; }
  bool ok() const { return state_ == nullptr; }
  const std::string& message() const;
  Code code() const { return state_ ? state_->code : kNoCode; }
  // The wrapped error, or an empty error when there is none.
  Error cause() const;

 private:
  struct State {
    std::string message;
    std::shared_ptr<const State> cause;
    Code code = kNoCode;
  };
  explicit Error(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

namespace detail {
// Ends the process with a message naming the failure: reading the value of a
// failed result is a fault in the caller, in every build type.
[[noreturn]] void AbortOnValueOfFailure(const Error& err);
// Ends the process: a failed result needs an error that says what failed.
[[noreturn]] void AbortOnEmptyFailure();
}  // namespace detail

// Either a value (success) or a non-empty error (failure), in the manner of
// std::expected. The value of a failed result cannot be read: value() aborts.
template <class T>
class [[nodiscard]] Result {
 public:
  // Success with a value-initialised T, as std::expected has.
  Result() requires std::is_default_constructible_v<T> : value_(T()) {}
  // Success.
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, Error>) Result(U&& value)
      : value_(std::forward<U>(value)) {}  // NOLINT(google-explicit-constructor)
  // Failure; err must not be empty.
  Result(Error err) : err_(std::move(err)) {  // NOLINT(google-explicit-constructor)
    if (!err_) detail::AbortOnEmptyFailure();
  }

  bool ok() const { return !err_; }
  // The failure; an empty error on success.
  const Error& error() const { return err_; }

  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return ok() ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  T& checked() {
    if (err_) detail::AbortOnValueOfFailure(err_);
    return *value_;
  }
  const T& checked() const {
    if (err_) detail::AbortOnValueOfFailure(err_);
    return *value_;
  }

  std::optional<T> value_;
  Error err_;
};

}  // namespace error
