// Failure: the value every fallible operation returns beside its result.
#pragma once

#include <memory>
#include <string>

namespace base {

// Absent (false) on success; otherwise one human-readable message and,
// optionally, the failure that caused it. Copies share the same message.
class [[nodiscard]] Failure {
 public:
  Failure() = default;  // success
  static Failure New(std::string message);
  // A failure whose message is `message` and which keeps `cause`.
  static Failure Wrap(std::string message, Failure cause);

  explicit operator bool() const { return node_ != nullptr; }
  // The message; empty on success.
  const std::string& Message() const;
  // The wrapped failure, or nullptr when nothing was wrapped.
  const Failure* Cause() const;

  // `f` marked as a failure on the way to the server rather than its
  // answer to the request: a connection refused or cut, a request's own
  // time-out, a gateway's 502, 503 or 504. The same request a little later
  // may well be answered. The message stays f's.
  static Failure InTransit(Failure f);
  // Whether this failure, or one it wraps, was marked InTransit.
  bool FailedInTransit() const;

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

// A result and the failure that may come with it. On failure Value holds
// whatever the operation could produce (often the default).
template <class T>
struct [[nodiscard]] Result {
  T Value{};
  Failure Err;
};

}  // namespace base
