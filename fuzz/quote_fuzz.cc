// Fuzzes Quote and %q: the quoted text is well-formed UTF-8 holding only
// printable characters between its two double quotes, and a plain unquoter
// written here from the escape rules gives back the original bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/text.h"
#include "fuzz/fuzz_check.h"

namespace {

void appendUTF8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | r >> 6);
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | r >> 12);
    out += static_cast<char>(0x80 | (r >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | r >> 18);
    out += static_cast<char>(0x80 | (r >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (r >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

// n lower-case hexadecimal digits at the start of s.
std::optional<uint32_t> hex(std::string_view s, size_t n) {
  if (s.size() < n) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      v = v * 16 + static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// The bytes a quoted text stands for, or nothing when it is not in the form
// Quote writes.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size();) {
    const char c = q[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      i++;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    const std::string_view simple = "abfnrtv\"\\";
    const std::string_view bytes = "\a\b\f\n\r\t\v\"\\";
    if (const size_t k = simple.find(e); k != std::string_view::npos) {
      out += bytes[k];
      i += 2;
      continue;
    }
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0) return std::nullopt;
    const std::optional<uint32_t> v = hex(q.substr(i + 2), digits);
    if (!v) return std::nullopt;
    // Each character has one escape: \x for controls without a letter of
    // their own, DEL and invalid bytes, \u and \U for the other
    // non-printables by size.
    if (e == 'x') {
      if (*v < 0x80 &&
          !((*v < 0x20 && bytes.find(static_cast<char>(*v)) == bytes.npos) || *v == 0x7f))
        return std::nullopt;
      out += static_cast<char>(*v);
    } else {
      if (*v > 0x10ffff || (*v >= 0xd800 && *v <= 0xdfff)) return std::nullopt;
      if (*v < 0x80 || (e == 'u') != (*v < 0x10000) || base::IsPrint(static_cast<int32_t>(*v)))
        return std::nullopt;
      appendUTF8(out, *v);
    }
    i += 2 + digits;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string q = base::Quote(in);

  fuzz::check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "quoted text is in quotes");
  fuzz::check(fuzz::validUTF8(q), "quoted text is well-formed UTF-8");
  for (size_t i = 1; i + 1 < q.size();) {
    uint32_t r = 0;
    const size_t n = fuzz::utf8Len(std::string_view(q).substr(i), &r);
    fuzz::check(r >= 0x20 && r != 0x7f, "quoted text holds no control character");
    fuzz::check(base::IsPrint(static_cast<int32_t>(r)), "quoted text holds only printables");
    i += n;
  }
  const std::optional<std::string> back = unquote(q);
  fuzz::check(back.has_value(), "quoted text uses only the escapes each character has");
  fuzz::check(*back == in, "unquoting gives back the original bytes");
  if (fuzz::validUTF8(in) && in.find_first_of("\"\\") == std::string_view::npos) {
    bool printable = true;
    for (size_t i = 0; i < in.size();) {
      uint32_t r = 0;
      i += fuzz::utf8Len(in.substr(i), &r);
      printable = printable && base::IsPrint(static_cast<int32_t>(r));
    }
    if (printable) fuzz::check(q.substr(1, q.size() - 2) == in, "printable text is kept as is");
  }
  fuzz::check(base::Format("%q", in) == q, "%q writes what Quote does");
  return 0;
}
