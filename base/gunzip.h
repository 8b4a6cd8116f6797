// Gunzip: decodes a gzip-encoded HTTP body piece by piece as it arrives.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/failure.h"

namespace base {

// One body's inflate state. The body may hold several gzip members one after
// another; their texts are delivered in turn as one text. Failures read as
// "unexpected EOF" (the data ends inside a member), "gzip: invalid header",
// "gzip: invalid checksum" and "flate: corrupt input before offset N" (N
// counts the bytes of the member's deflate data read until then).
class Gunzip {
 public:
  // Receives decoded text; false stops decoding (the rest is not wanted).
  using Sink = std::function<bool(std::string_view text)>;

  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes the next `data` of the body and hands the text to `sink`, in
  // pieces. Returns the failure of bad data, which stays: later calls and
  // End return it again without decoding.
  Failure Write(std::string_view data, const Sink& sink);
  // The verdict once the body is complete: the failure so far, or
  // "unexpected EOF" when the data stopped inside a member. A body of no
  // bytes at all is an empty text, not a failure.
  Failure End() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace base
