// Time: an instant with the zone offset it was written in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/failure.h"

namespace base {

class Time {
 public:
  // The zero time, 0001-01-01 00:00:00 UTC, which means "not set".
  Time() = default;
  // An instant `unix` seconds and `nanos` after 1970-01-01 UTC, written in a
  // zone `offset` seconds east of UTC.
  static Time FromUnix(int64_t unix, int32_t nanos = 0, int32_t offset = 0);
  // Reads an RFC 3339 text: 2006-01-02T15:04:05, an optional fraction of a
  // second, then Z or a numeric offset such as +01:00.
  static Result<Time> ParseRFC3339(std::string_view text);

  bool IsZero() const { return unix_ == kZeroUnix && nanos_ == 0; }
  int64_t Unix() const { return unix_; }
  int32_t Nanos() const { return nanos_; }
  int32_t Offset() const { return offset_; }

  // *this - u; saturates at the ends of the duration range.
  Duration Sub(const Time& u) const;
  // The instant in the process's local time zone (TZ honoured) as
  // 2006-01-02 15:04.
  std::string LocalMinute() const;
  // The instant in its own zone as RFC 3339 with nanoseconds, for tests and
  // the test forge.
  std::string RFC3339() const;

  friend bool operator==(const Time&, const Time&) = default;

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t unix_ = kZeroUnix;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

}  // namespace base
