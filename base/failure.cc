// Failure values.
#include "base/failure.h"

namespace base {

// Failure holds this node through a shared_ptr to const, so copies of a Failure share one node and
// never change it. Cause is a success value when nothing is wrapped.
struct Failure::Node {
  std::string Message;
  Failure Cause;
  bool InTransit = false;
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

Failure Failure::InTransit(Failure f) {
  if (!f) return f;
  Failure marked;
  // The marked failure repeats f's message and keeps f as its cause, so Cause() on it returns f
  // unchanged.
  marked.node_ = std::make_shared<const Node>(Node{f.Message(), f, true});
  return marked;
}

bool Failure::FailedInTransit() const {
  // Walks from this failure down the Cause chain and stops at the first missing cause.
  for (const Failure* f = this; f != nullptr && *f; f = f->Cause()) {
    if (f->node_->InTransit) return true;
  }
  return false;
}

const std::string& Failure::Message() const {
  static const std::string kEmpty;
  return node_ ? node_->Message : kEmpty;
}

const Failure* Failure::Cause() const {
  if (!node_ || !node_->Cause) return nullptr;
  return &node_->Cause;
}

}  // namespace base
