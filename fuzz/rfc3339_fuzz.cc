// Fuzzes RFC 3339 times. Text that parses is written back by RFC3339() as
// text that parses to the same instant, nanosecond and zone offset; and any
// instant of the years 0000 to 9999 with a whole-minute offset survives
// being written and read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/time.h"
#include "fuzz/fuzz_check.h"

namespace {

// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z in Unix seconds.
constexpr int64_t kFirst = -62167219200;
constexpr int64_t kLast = 253402300799;

void roundTrip(const base::Time& t) {
  const std::string text = t.RFC3339();
  auto [back, err] = base::Time::ParseRFC3339(text);
  fuzz::check(!err, "RFC3339() writes text that parses");
  fuzz::check(back == t, "written and read again, a time is the same");
  fuzz::check(back.RFC3339() == text, "a time is written the same way twice");
  fuzz::check(t.Sub(back) == base::Duration(), "a time is no distance from itself");
}

uint64_t take(std::string_view& in) {
  uint64_t v = 0;
  const size_t n = in.size() < sizeof v ? in.size() : sizeof v;
  std::memcpy(&v, in.data(), n);
  in.remove_prefix(n);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto [t, err] = base::Time::ParseRFC3339(in);
  if (err) {
    fuzz::check(t.IsZero(), "a text that does not parse gives the zero time");
  } else {
    fuzz::check(t.Nanos() >= 0 && t.Nanos() < 1000000000, "nanoseconds stay within a second");
    fuzz::check(t.Offset() % 60 == 0 && t.Offset() > -86400 && t.Offset() < 86400,
                "offsets are whole minutes within a day");
    roundTrip(t);
  }

  // The same bytes as an instant: seconds, nanoseconds and offset, kept in
  // range so that the local date stays within four-digit years.
  const int32_t offset = static_cast<int32_t>(take(in) % (2 * 1440 - 1)) * 60 - 1439 * 60;
  const int64_t span = kLast - kFirst + 1 - 2 * 86400;
  const int64_t secs =
      kFirst + 86400 + static_cast<int64_t>(take(in) % static_cast<uint64_t>(span));
  const int32_t nanos = static_cast<int32_t>(take(in) % 1000000000);
  roundTrip(base::Time::FromUnix(secs, nanos, offset));
  return 0;
}
