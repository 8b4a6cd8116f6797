// Format: printf-style formatting with the verbs the program's texts use.
//
//   %s  a string as it is (a failure: its message; a duration: its text)
//   %d  a decimal integer        %x  lower-case hexadecimal (%02x pads with 0)
//   %q  a string quoted as Quote does
//   %v  any value in its plain form: failure message, number, duration text
//   %w  like %v for a failure; Failf keeps that failure as the cause
//   %f  a floating-point number (%8.1f: one decimal, eight characters)
//   %%  a percent sign
// Flags '-' (fill on the right) and '0', a width and a precision may stand
// between % and the verb. Widths count characters (code points), not bytes.
//
// ParseInt reads back the integers %d writes, and the other forms of
// Go's integer literals.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/failure.h"

namespace base {

// One value handed to Format; it refers to the caller's value and lives only
// as long as the call.
class FormatArg {
 public:
  enum class Kind { kString, kInt, kUint, kFloat, kDuration, kFailure };

  FormatArg(std::string_view s) : kind_(Kind::kString), str_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kString), str_(s) {}
  FormatArg(const char* s) : kind_(Kind::kString), str_(s) {}
  template <std::signed_integral I>
  FormatArg(I v) : kind_(Kind::kInt), int_(v) {}
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) FormatArg(U v) : kind_(Kind::kUint), uint_(v) {}
  FormatArg(double v) : kind_(Kind::kFloat), float_(v) {}
  FormatArg(Duration d) : kind_(Kind::kDuration), int_(d.Nanos()) {}
  FormatArg(const Failure& f) : kind_(Kind::kFailure), failure_(&f), str_(f.Message()) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t int_value() const { return int_; }
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  const Failure* failure() const { return failure_; }

 private:
  Kind kind_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const Failure* failure_ = nullptr;
  std::string_view str_;
};

// Formats `args` by `format`. When `wrapped` is given, it receives the
// failure formatted by the first %w (or stays untouched without one).
std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args,
                       const Failure** wrapped = nullptr);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  return FormatList(format, {FormatArg(args)...});
}

// A failure with the formatted message; the failure given to %w becomes its
// cause.
template <class... A>
Failure Failf(std::string_view format, const A&... args) {
  const Failure* wrapped = nullptr;
  std::string message = FormatList(format, {FormatArg(args)...}, &wrapped);
  if (wrapped != nullptr && *wrapped) return Failure::Wrap(std::move(message), *wrapped);
  return Failure::New(std::move(message));
}

// Integer text as Go's strconv.ParseInt reads it with base 0: an optional
// sign and a base prefix (0x, 0o, 0b, or a bare leading 0 for octal),
// underscores between digits. Fails with "parse error" or, beyond the
// signed 64-bit range, "value out of range".
Result<int64_t> ParseInt(std::string_view text);

}  // namespace base
