// Fuzzes Visible and VisiblePrefix: the shown text holds nothing a terminal
// would obey and nothing that would end, reorder or hide a line for a
// reader, showing it again changes nothing, and a cut is a prefix of it
// that stops short only before a caret form or an escape.
#include <utf8proc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz/fuzz_check.h"

namespace {

// Whether a character must not reach the output raw: categories Cf, Zl, Zp,
// Co, and the whole tag block.
bool hiding(uint32_t r) {
  if (r >= 0xe0000 && r <= 0xe007f) return true;
  const utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c == UTF8PROC_CATEGORY_CF || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP ||
         c == UTF8PROC_CATEGORY_CS || c == UTF8PROC_CATEGORY_CO;
}

void checkShown(std::string_view shown) {
  for (size_t i = 0; i < shown.size();) {
    uint32_t r = 0;
    const size_t n = fuzz::utf8Len(shown.substr(i), &r);
    if (n == 0) {
      const unsigned char b = static_cast<unsigned char>(shown[i]);
      fuzz::check(b < 0x80 || b > 0x9f, "no invalid byte of the C1 range is shown raw");
      const bool surrogate = b == 0xed && i + 2 < shown.size() &&
                             (static_cast<unsigned char>(shown[i + 1]) & 0xe0) == 0xa0 &&
                             (static_cast<unsigned char>(shown[i + 2]) & 0xc0) == 0x80;
      fuzz::check(!surrogate, "no surrogate is shown raw");
      i++;
      continue;
    }
    fuzz::check(!(r < 0x20 || (r >= 0x7f && r <= 0x9f)), "no control is shown raw");
    fuzz::check(!hiding(r), "no line end, bidi, format, tag or private character is shown raw");
    i += n;
  }
}

}  // namespace

// The first byte is the cut's width in bytes, the rest the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t width = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string shown = base::Visible(in);
  checkShown(shown);
  fuzz::check(base::Visible(shown) == shown, "showing the shown text again changes nothing");

  const std::string cut = base::VisiblePrefix(in, width);
  fuzz::check(cut.size() <= width, "a cut is at most its width");
  fuzz::check(std::string_view(shown).starts_with(cut), "a cut is a prefix of the shown text");
  if (cut.size() < width && cut.size() < shown.size()) {
    const char next = shown[cut.size()];
    fuzz::check(next == '^' || next == '\\', "a cut stops short only before a form");
  }
  fuzz::check(base::VisiblePrefix(in, shown.size()) == shown, "the whole width gives it whole");
  return 0;
}
