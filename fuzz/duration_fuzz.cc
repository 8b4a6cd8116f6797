// Fuzzes durations: the text form of any value is well-formed and names the
// value exactly, and sums, differences and rounding saturate at the ends of
// the range instead of overflowing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "fuzz/fuzz_check.h"

namespace {

__extension__ typedef __int128 Wide;  // wide enough for any sum of two int64_t
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t clamp(Wide v) { return v > kMax ? kMax : v < kMin ? kMin : static_cast<int64_t>(v); }

int64_t take(std::string_view& in) {
  uint64_t v = 0;
  const size_t n = in.size() < sizeof v ? in.size() : sizeof v;
  std::memcpy(&v, in.data(), n);
  in.remove_prefix(n);
  return static_cast<int64_t>(v);
}

// Reads the text form back: [-] then h, m, s parts, or one ns, µs or ms part,
// each a decimal number with an optional fraction. Returns false when the
// text is not in that form.
bool readText(std::string_view s, Wide* nanos) {
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  if (s == "0s") {
    *nanos = 0;
    return !neg;
  }
  struct Unit {
    std::string_view Name;
    int64_t Nanos;
  };
  static const Unit kLong[] = {{"h", 3600000000000}, {"m", 60000000000}, {"s", 1000000000}};
  static const Unit kShort[] = {{"ms", 1000000}, {"\xc2\xb5s", 1000}, {"ns", 1}};
  Wide total = 0;
  size_t next = 0;  // kLong parts must come in order, with nothing after s
  bool any = false;
  while (!s.empty()) {
    size_t i = 0;
    Wide whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') whole = whole * 10 + (s[i++] - '0');
    if (i == 0 || (i > 1 && s[0] == '0')) return false;  // no leading zeros
    Wide frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      const size_t start = ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac = frac * 10 + (s[i++] - '0');
        scale *= 10;
      }
      if (i == start || s[i - 1] == '0') return false;  // no trailing zeros
    }
    s.remove_prefix(i);
    if (any && whole >= 60) return false;  // minutes and seconds after a part are below 60
    const Unit* unit = nullptr;
    for (const Unit& u : kShort)
      if (!any && s == u.Name) unit = &u;
    for (size_t k = next; unit == nullptr && k < 3; k++)
      if (s.starts_with(kLong[k].Name) && !s.starts_with("ms")) {
        unit = &kLong[k];
        next = k + 1;
      }
    if (unit == nullptr) return false;
    if (frac != 0 && unit->Name != "s" && unit->Nanos != 1000 && unit->Nanos != 1000000)
      return false;  // only seconds and the short units carry a fraction
    if ((frac * unit->Nanos) % scale != 0) return false;
    total += whole * unit->Nanos + frac * unit->Nanos / scale;
    s.remove_prefix(unit->Name.size());
    any = true;
    if (unit->Nanos <= 1000000000 && !s.empty()) return false;
  }
  if (!any) return false;
  *nanos = neg ? -total : total;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const int64_t a = take(in);
  const int64_t b = take(in);
  const base::Duration da(a), db(b);

  Wide back = 0;
  fuzz::check(readText(da.String(), &back), "the text form is well-formed");
  fuzz::check(back == a, "the text form names the value exactly");
  const std::string text = da.String();
  const Wide mag = a < 0 ? -Wide{a} : Wide{a};
  std::string_view unit = "s";
  if (mag != 0 && mag < 1000) {
    unit = "ns";
  } else if (mag != 0 && mag < 1000000) {
    unit = "\xc2\xb5s";
  } else if (mag != 0 && mag < 1000000000) {
    unit = "ms";
  }
  fuzz::check(text.ends_with(unit), "under a second the unit is ns, \xc2\xb5s or ms");
  if (mag >= 1000000000) {
    fuzz::check((text.find('m') != std::string::npos) == (mag >= 60000000000),
                "minutes are written from one minute on");
    fuzz::check((text.find('h') != std::string::npos) == (mag >= 3600000000000),
                "hours are written from one hour on");
  }

  fuzz::check((da + db).Nanos() == clamp(Wide{a} + b), "sums saturate");
  fuzz::check((da - db).Nanos() == clamp(Wide{a} - b), "differences saturate");

  const int64_t r = da.Round(db).Nanos();
  if (b <= 0) {
    fuzz::check(r == a, "rounding to a non-positive multiple changes nothing");
  } else {
    // The nearest multiple, halves away from zero, clamped to the range.
    const Wide rem = Wide{a} % b;
    Wide want = Wide{a} - rem;
    if (2 * (rem < 0 ? -rem : rem) >= b) want += rem < 0 ? -Wide{b} : Wide{b};
    fuzz::check(r == clamp(want), "rounding gives the nearest multiple or saturates");
  }
  return 0;
}
