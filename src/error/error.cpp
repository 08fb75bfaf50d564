/*
 * Implements the parts of Error that read its shared, immutable state, and the two exits that
 * Result takes on misuse. A wrapped error points at its cause's state instead of copying it, so
 * chains are cheap to pass around.
 */
#include "error/error.h"

#include <cstdio>
#include <cstdlib>

namespace error {

Error Error::Wrap(const std::string& prefix, const Error& cause) {
  return Error(
      std::make_shared<const State>(State{prefix + cause.message(), cause.state_, cause.code()}));
}

const std::string& Error::message() const {
  // Static because message() returns a reference, which must outlive the call.
  static const std::string kEmpty;
  return state_ ? state_->message : kEmpty;
}

Error Error::cause() const {
  return state_ ? Error(state_->cause) : Error();
}

namespace detail {

void AbortOnValueOfFailure(const Error& err) {
  std::fprintf(stderr, "error::Result: value() of a failed result: %s\n", err.message().c_str());
  std::abort();
}

void AbortOnEmptyFailure() {
  std::fputs("error::Result: a failure needs a non-empty error\n", stderr);
  std::abort();
}

}  // namespace detail

}  // namespace error
