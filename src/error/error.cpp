#include "error/error.h"

namespace error {

Error Error::Wrap(const std::string& prefix, const Error& cause) {
  return Error(std::make_shared<const State>(State{prefix + cause.message(), cause.state_}));
}

const std::string& Error::message() const {
  static const std::string kEmpty;
  return state_ ? state_->message : kEmpty;
}

Error Error::cause() const {
  return state_ ? Error(state_->cause) : Error();
}

}  // namespace error
