// Fuzzes ParseInt against a reading written here from the rules:
// an optional sign, a base prefix (0x, 0o, 0b, or a bare leading 0 for
// octal), digits with single underscores after a digit or the prefix and
// before a digit. Valid text within the signed 64-bit range reads as its
// value, beyond it fails with "value out of range", anything else with
// "parse error" (or "value out of range" when the digits before the first
// bad character already pass 64 bits, as the reader stops there); and every
// 64-bit value's decimal, hexadecimal, octal and binary text reads back, as
// does its text written by Format's %d.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/format.h"
#include "fuzz/fuzz_check.h"

namespace {

__extension__ typedef unsigned __int128 Wide;  // holds any 64-bit magnitude times a base
constexpr Wide kTwo64 = Wide{1} << 64;

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char l = static_cast<char>(c | 0x20);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  return 99;
}

struct Reading {
  bool Valid = false;
  bool Negative = false;
  Wide Magnitude = 0;            // capped just past 2^64
  bool PrefixOverflows = false;  // the digits read before stopping pass 2^64
};

Reading read(std::string_view s) {
  Reading r;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    r.Negative = s[0] == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  bool prefixed = false;  // an explicit 0x, 0o or 0b, which needs a digit after it
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      s.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;  // the leading 0 stays as an octal digit
    }
  }
  bool valid = !s.empty();
  bool sawDigit = false;
  bool afterDigitOrPrefix = prefixed;
  bool underscorePending = false;
  for (const char c : s) {
    if (c == '_') {
      if (!afterDigitOrPrefix) valid = false;
      underscorePending = true;
      afterDigitOrPrefix = false;
      continue;
    }
    const int d = digitValue(c);
    if (d >= static_cast<int>(base)) {
      valid = false;
      break;
    }
    sawDigit = true;
    underscorePending = false;
    afterDigitOrPrefix = true;
    r.Magnitude = r.Magnitude * base + static_cast<unsigned>(d);
    if (r.Magnitude > kTwo64) r.Magnitude = kTwo64 + 1;
  }
  if (!sawDigit || underscorePending) valid = false;
  r.Valid = valid;
  r.PrefixOverflows = r.Magnitude >= kTwo64;
  return r;
}

std::string inBase(uint64_t v, unsigned base) {
  if (v == 0) return "0";
  std::string out;
  for (; v > 0; v /= base) out.insert(out.begin(), "0123456789abcdef"[v % base]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [v, err] = base::ParseInt(text);
  const Reading want = read(text);
  const Wide limit = (Wide{1} << 63) - (want.Negative ? 0 : 1);
  if (!want.Valid) {
    fuzz::check(bool(err), "text outside the grammar does not read");
    fuzz::check(err.Message() == "parse error" ||
                    (want.PrefixOverflows && err.Message() == "value out of range"),
                "text outside the grammar is a parse error");
  } else if (want.Magnitude > limit) {
    fuzz::check(bool(err) && err.Message() == "value out of range",
                "an integer beyond 64 bits is out of range");
  } else {
    fuzz::check(!err, "valid text within range reads");
    const Wide mag = want.Negative ? Wide{0} - static_cast<Wide>(static_cast<uint64_t>(v))
                                   : static_cast<Wide>(static_cast<uint64_t>(v));
    fuzz::check(static_cast<uint64_t>(mag) == static_cast<uint64_t>(want.Magnitude),
                "valid text reads as its value");
  }

  // The first eight bytes as a value, written in each base.
  int64_t x = 0;
  std::memcpy(&x, data, size < sizeof x ? size : sizeof x);
  const uint64_t m = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  const std::string sign = x < 0 ? "-" : size % 2 == 0 ? "" : "+";
  const std::string forms[] = {sign + inBase(m, 10),       sign + "0x" + inBase(m, 16),
                               sign + "0O" + inBase(m, 8), sign + "0" + inBase(m, 8),
                               sign + "0b" + inBase(m, 2), base::Format("%d", x)};
  for (const std::string& f : forms) {
    auto [back, e] = base::ParseInt(f);
    fuzz::check(!e && back == x, "every 64-bit value's text reads back");
  }
  return 0;
}
