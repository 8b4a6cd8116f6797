// The printf-style formatter.
#include "base/format.h"

#include <cstdio>

#include "base/text.h"

namespace gitea {
namespace {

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
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  appendNumber(out, digitsOf(mag, base), v < 0, spec);
}

void appendFloat(std::string& out, double v, const Spec& spec) {
  char buf[512];
  const int prec = spec.Precision < 0 ? 6 : spec.Precision;
  const int n = std::snprintf(buf, sizeof buf, "%.*f", prec, v);
  std::string_view text(buf, n < 0 ? 0 : static_cast<size_t>(n));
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

}  // namespace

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

}  // namespace gitea
