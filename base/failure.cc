// Failure values.
#include "base/failure.h"

namespace gitea {

struct Failure::Node {
  std::string Message;
  Failure Cause;
};

Failure Failure::New(std::string message) {
  Failure f;
  f.node_ = std::make_shared<const Node>(Node{std::move(message), Failure()});
  return f;
}

Failure Failure::Wrap(std::string message, Failure cause) {
  Failure f;
  f.node_ = std::make_shared<const Node>(Node{std::move(message), std::move(cause)});
  return f;
}

const std::string& Failure::Message() const {
  static const std::string kEmpty;
  return node_ ? node_->Message : kEmpty;
}

const Failure* Failure::Cause() const {
  if (!node_ || !node_->Cause) return nullptr;
  return &node_->Cause;
}

}  // namespace gitea
