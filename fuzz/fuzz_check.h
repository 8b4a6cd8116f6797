// Helpers shared by the fuzz targets: reporting a broken property, and a
// UTF-8 check written apart from the project's own decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// A broken property: its name on stderr, then abort, which libFuzzer and
// the corpus replay both count as a finding.
inline void check(bool ok, std::string_view property) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()),
               property.data());
  std::abort();
}

// The length of the well-formed UTF-8 sequence at the start of s (no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
inline size_t utf8Len(std::string_view s, uint32_t* rune) {
  const auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[i]));
  };
  const uint32_t c = byte(0);
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
  if (n == 0 || c > 0xf7 || s.size() < n) return 0;
  uint32_t r = c & (0x7f >> n);
  for (size_t i = 1; i < n; i++) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    r = r << 6 | (byte(i) & 0x3f);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[n] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  *rune = r;
  return n;
}

inline bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    const size_t n = utf8Len(s.substr(i), &r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace fuzz
