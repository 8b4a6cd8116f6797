// Fuzzes filling to a width: AppendPadded and the %Ns and %-Ns verbs fill
// with spaces to exactly the width in characters (code points, each invalid
// byte one), never cut the text, keep what was in the buffer, and agree
// with each other; CodePoints agrees with a count made here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/text.h"
#include "fuzz/fuzz_check.h"

namespace {

size_t countCharacters(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); count++) {
    uint32_t r = 0;
    const size_t n = fuzz::utf8Len(s.substr(i), &r);
    i += n == 0 ? 1 : n;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte is the width, the low bit of the second the side; the
  // rest is the text.
  const size_t width = data[0];
  const bool left = (data[1] & 1) != 0;
  const std::string_view s(reinterpret_cast<const char*>(data + 2), size - 2);

  const size_t chars = base::CodePoints(s);
  fuzz::check(chars == countCharacters(s), "CodePoints counts code points and invalid bytes");
  fuzz::check(chars <= s.size(), "no more characters than bytes");

  const std::string before = "x\xc3\xa9|";
  std::string out = before;
  base::AppendPadded(out, s, width, left);
  fuzz::check(out.compare(0, before.size(), before) == 0, "the buffer's text is kept");
  const std::string_view added = std::string_view(out).substr(before.size());
  const size_t fill = chars < width ? width - chars : 0;
  fuzz::check(added.size() == s.size() + fill, "only spaces are added, and only to the width");
  fuzz::check(base::CodePoints(added) == (chars < width ? width : chars),
              "the result is as wide as the width or the text, whichever is wider");
  const std::string_view text = left ? added.substr(0, s.size()) : added.substr(fill);
  const std::string_view spaces = left ? added.substr(s.size()) : added.substr(0, fill);
  fuzz::check(text == s, "the text stands whole on its side");
  fuzz::check(spaces.find_first_not_of(' ') == std::string_view::npos, "the fill is spaces");

  const std::string format = std::string(left ? "%-" : "%") + std::to_string(width) + "s";
  fuzz::check(base::Format(format, s) == added, "%Ns fills as AppendPadded does");
  return 0;
}
