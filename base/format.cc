// The printf-style formatter, and the integer texts it writes read back.
#include "base/format.h"

#include <cstdio>
#include <limits>

#include "base/text.h"

namespace base {
namespace {

// Left comes from the '-' flag and Zero from the '0' flag. A Width of 0 means no fill. A Precision
// of -1 means none was given, and appendFloat then uses 6.
struct Spec {
  bool Left = false;
  bool Zero = false;
  size_t Width = 0;
  int Precision = -1;
};

// Fills a number's text to the width: zeros go after the sign.
void appendNumber(std::string& out, std::string_view digits, bool negative, const Spec& spec) {
  const size_t len = digits.size() + (negative ? 1 : 0);
  const size_t fill = len < spec.Width ? spec.Width - len : 0;
  if (spec.Zero && !spec.Left) {
    if (negative) out += '-';
    out.append(fill, '0');
    out.append(digits);
    return;
  }
  if (!spec.Left) out.append(fill, ' ');
  if (negative) out += '-';
  out.append(digits);
  if (spec.Left) out.append(fill, ' ');
}

std::string digitsOf(uint64_t v, unsigned base) {
  static const char kDigits[] = "0123456789abcdef";
  char buf[64];
  char* w = buf + sizeof buf;
  // The do-while writes "0" for zero. 64 bytes hold a 64-bit value even in base 2.
  do {
    *--w = kDigits[v % base];
    v /= base;
  } while (v > 0);
  return std::string(w, buf + sizeof buf);
}

void appendInteger(std::string& out, const FormatArg& a, unsigned base, const Spec& spec) {
  if (a.kind() == FormatArg::Kind::kUint) {
    appendNumber(out, digitsOf(a.uint_value(), base), false, spec);
    return;
  }
  const int64_t v = a.int_value();
  // Negating in unsigned form gives INT64_MIN its magnitude 9223372036854775808 without signed
  // overflow.
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  appendNumber(out, digitsOf(mag, base), v < 0, spec);
}

void appendFloat(std::string& out, double v, const Spec& spec) {
  char buf[512];
  const int prec = spec.Precision < 0 ? 6 : spec.Precision;
  const int n = std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  std::string_view text(buf, n < 0 ? 0 : static_cast<size_t>(n));
  // The '-' that snprintf writes is moved out of the digits so that appendNumber can put zero fill
  // after it.
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  appendNumber(out, text, negative, spec);
}

// The plain text of a value, as %v and %s write it.
std::string plain(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::kString:
    case FormatArg::Kind::kFailure:
      return std::string(a.str());
    case FormatArg::Kind::kInt:
      return Format("%d", a.int_value());
    case FormatArg::Kind::kUint:
      // A uint64_t handed to %d becomes a kUint argument, so it is written through the unsigned
      // branch of appendInteger.
      return Format("%d", a.uint_value());
    case FormatArg::Kind::kFloat:
      return Format("%f", a.float_value());
    case FormatArg::Kind::kDuration:
      return Duration(a.int_value()).String();
  }
  return {};
}

bool isInteger(const FormatArg& a) {
  return a.kind() == FormatArg::Kind::kInt || a.kind() == FormatArg::Kind::kUint ||
         a.kind() == FormatArg::Kind::kDuration;
}

enum class NumErr { kNone, kSyntax, kRange };

// 2^63: the magnitude of the most negative 64-bit value, one past the
// largest positive one. Magnitudes are read unsigned and checked against it.
constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;

// Setting the 0x20 bit turns ASCII capitals into lowercase letters. Only letters can land in
// 'a'..'z' this way, so comparisons against letters stay exact.
char lower(char c) { return static_cast<char>(c | 0x20); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the underscores of an integer text (sign already removed) each
// stand after a digit or the base prefix and before a digit.
bool underscoresOK(std::string_view s) {
  // Examples of how the states decide the outcome: "0x_1F" passes because the prefix counts as a
  // digit. "_1", "1_" and "0x_" fail because an underscore is at an edge. "0_x1" fails because the
  // 'x' is not a prefix there, and an underscore may not be followed by a non-digit.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    if (isDigit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// The magnitude of an unsigned integer text with its base prefix. Overflow
// is reported as soon as it happens, even when a bad character follows.
NumErr parseMagnitude(std::string_view s, uint64_t* out) {
  if (s.empty()) return NumErr::kSyntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. So "0x" is read as a bare-0 octal, and its
    // 'x' then fails as a digit of 33 or more, which is at least 8.
    const char prefix = s.size() >= 3 ? lower(s[1]) : '\0';
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;  // a bare leading 0
      s.remove_prefix(1);
    }
  }
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // When n is at least cutoff, n * base would wrap. For base 10, cutoff is 1844674407370955162.
  // The add of d is checked separately: a wrapped sum is smaller than n.
  const uint64_t cutoff = max / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Any letter maps to 10..35, so letters beyond the base fail at the d >= base check, as 'g'
      // does in hex.
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return NumErr::kSyntax;
    }
    if (d >= base) return NumErr::kSyntax;
    if (n >= cutoff) return NumErr::kRange;
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n) return NumErr::kRange;
    n = n1;
  }
  // Underscores are skipped while the digits are read and checked once afterwards, on the whole
  // text including its prefix.
  if (underscores && !underscoresOK(whole)) return NumErr::kSyntax;
  *out = n;
  return NumErr::kNone;
}

}  // namespace

// Walks the format once. Each % reads flags, width, precision and a verb, and every verb except %%
// consumes the next argument in order.
std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args,
                       const Failure** wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  const FormatArg* next = args.begin();
  for (size_t i = 0; i < format.size(); i++) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    Spec spec;
    size_t j = i + 1;
    for (; j < format.size(); j++) {
      if (format[j] == '-') {
        spec.Left = true;
      } else if (format[j] == '0') {
        spec.Zero = true;
      } else {
        break;
      }
    }
    for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; j++)
      spec.Width = spec.Width * 10 + static_cast<size_t>(format[j] - '0');
    if (j < format.size() && format[j] == '.') {
      spec.Precision = 0;
      for (j++; j < format.size() && format[j] >= '0' && format[j] <= '9'; j++)
        spec.Precision = spec.Precision * 10 + (format[j] - '0');
    }
    // A format that ends inside a spec writes %!(NOVERB) and stops.
    if (j >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = *next++;
    switch (verb) {
      case 'd':
      case 'x':
        if (isInteger(a)) {
          // A negative int under %x is written as '-' and the hex of its magnitude.
          appendInteger(out, a, verb == 'd' ? 10 : 16, spec);
        } else {
          AppendPadded(out, plain(a), spec.Width, spec.Left);
        }
        break;
      case 'f':
        if (a.kind() == FormatArg::Kind::kFloat) {
          appendFloat(out, a.float_value(), spec);
        } else {
          AppendPadded(out, plain(a), spec.Width, spec.Left);
        }
        break;
      case 'q':
        AppendPadded(out, Quote(plain(a)), spec.Width, spec.Left);
        break;
      case 'w':
        // Only the first %w that gets a failure is recorded. Later %w verbs, and %w on
        // non-failures, write the plain text as %v does.
        if (wrapped != nullptr && *wrapped == nullptr && a.failure() != nullptr)
          *wrapped = a.failure();
        AppendPadded(out, plain(a), spec.Width, spec.Left);
        break;
      default:  // s, v
        AppendPadded(out, plain(a), spec.Width, spec.Left);
        break;
    }
  }
  return out;
}

Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t mag = 0;
  const NumErr err = parseMagnitude(s, &mag);
  if (err == NumErr::kSyntax) return {0, Failure::New("parse error")};
  // A positive text may reach 2^63 - 1 and a negative one 2^63. So "-0x8000000000000000" passes,
  // while "0x8000000000000000" is out of range.
  if (err == NumErr::kRange || (!neg && mag >= kMagnitudeLimit) || (neg && mag > kMagnitudeLimit))
    return {0, Failure::New("value out of range")};
  // Modular conversion gives the negative value, the most negative included.
  return {neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag), {}};
}

}  // namespace base
