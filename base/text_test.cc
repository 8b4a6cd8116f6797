// Control characters made visible, and cuts of the visible text.
#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(Visible, EveryControlGetsItsCaretForm) {
  struct Case {
    std::string In, Want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text, d\u00e9j\u00e0 vu \u2026 \U0001F680",
       "plain text, d\u00e9j\u00e0 vu \u2026 \U0001F680"},
      {std::string("\0", 1), "^@"},
      {"\x01\x07\x08", "^A^G^H"},
      {"a\tb", "a^Ib"},
      {"line\r\nforged row\n", "line^M^Jforged row^J"},
      {"\x1b[2J", "^[[2J"},
      {"\x1c\x1d\x1e\x1f", "^\\^]^^^_"},
      {"\x7f", "^?"},
      // Clipboard write, hyperlink and window title, each whole.
      {"\x1b]52;c;cm0gLXJmIH4=\x07", "^[]52;c;cm0gLXJmIH4=^G"},
      {"\x1b]8;;https://evil.example\x1b\\here\x1b]8;;\x1b\\",
       "^[]8;;https://evil.example^[\\here^[]8;;^[\\"},
      {"\x1b]0;pwned\x07", "^[]0;pwned^G"},
      // C1 controls as code points: ESC and the 7-bit letter.
      {"\u0080", "^[@"},
      {"\u0085", "^[E"},
      {"\u009b2J", "^[[2J"},
      {"\u009d52;c;x\u009c", "^[]52;c;x^[\\"},
      {"\u009f", "^[_"},
      // U+00A0 and above are not controls.
      {"\u00a0\u00ff", "\u00a0\u00ff"},
      // Invalid bytes stay, except those a C1 terminal would obey.
      {"ab\xc3", "ab\xc3"},
      {"\xff\xfe\xa0", "\xff\xfe\xa0"},
      {std::string("\x9b") + "2J", "^[[2J"},
      {"\xe2\x80", "\xe2^[@"},
      {"\xc0\x9b", "\xc0^[["},  // an overlong ESC [ is two invalid bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.In));
    EXPECT_EQ(Visible(c.In), c.Want);
  }
}

// What would end a line for a reader of the text (Python's splitlines()
// and many harnesses end lines at U+2028 and U+2029), reorder it, or hide
// in it is written as %q writes it.
TEST(Visible, CharactersThatForgeOrHideALineAreEscaped) {
  struct Case {
    std::string In, Want;
  };
  const Case cases[] = {
      {"lint\u2028runhound: run finished green", "lint\\u2028runhound: run finished green"},
      {"a\u2029b", "a\\u2029b"},
      // Bidi embeddings, overrides and isolates.
      {"\u202a\u202b\u202c\u202d\u202e", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"\u200e\u200f\u061c", "\\u200e\\u200f\\u061c"},
      // Zero-width and other format characters.
      {"a\u200bb\u200cc\u200dd\u2060e\ufeff", "a\\u200bb\\u200cc\\u200dd\\u2060e\\ufeff"},
      {"soft\u00adhyphen", "soft\\u00adhyphen"},
      // The tag characters, the block's unassigned ones included.
      {"ok\U000E0001\U000E0069\U000E0067\U000E007F",
       "ok\\U000e0001\\U000e0069\\U000e0067\\U000e007f"},
      {"\U000E0000\U000E0002\U000E001F", "\\U000e0000\\U000e0002\\U000e001f"},
      // Private-use characters of every plane that has them.
      {"\ue000\uf8ff\U000F0000\U0010FFFD", "\\ue000\\uf8ff\\U000f0000\\U0010fffd"},
      // A surrogate, which valid UTF-8 cannot hold, as CESU-8 writes it.
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a\xed\xbf\xbf"
       "b\xed\xb2\x9b",
       "a\\xed\\xbf\\xbfb\\xed\\xb2\\x9b"},
      // Its first two bytes alone are invalid bytes as any, and so is a
      // lead not followed as a surrogate's.
      {"\xed\xa0", "\xed\xa0"},
      {"\xed\xa0x", "\xed\xa0x"},
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},  // U+D7FF, valid
      // Spaces, marks and symbols stay, the line ends' neighbours too.
      {"\u00a0\u2000\u3000\u0301\u2027\u202f\u2070\U000E0100",
       "\u00a0\u2000\u3000\u0301\u2027\u202f\u2070\U000E0100"},
      {"\U0001F468\u200d\U0001F469", "\U0001F468\\u200d\U0001F469"},
      // Controls keep their caret forms beside them.
      {"\x1b\u2028\u0085", "^[\\u2028^[E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.In));
    EXPECT_EQ(Visible(c.In), c.Want);
  }
}

TEST(Visible, ShownTextIsMeasuredAsShown) {
  // A caret form is two or three ASCII characters wide.
  EXPECT_EQ(CodePoints(Visible("\x1b[2J")), 5u);
  EXPECT_EQ(CodePoints(Visible("\u009b")), 3u);
  std::string out;
  AppendPadded(out, Visible("a\rb"), 6, true);
  EXPECT_EQ(out, "a^Mb  ");
  // An escape is six or ten characters wide.
  EXPECT_EQ(CodePoints(Visible("\u2028")), 6u);
  EXPECT_EQ(CodePoints(Visible("\U000E0041")), 10u);
}

TEST(VisiblePrefix, NeverCutsACaretForm) {
  struct Case {
    std::string In;
    size_t Bytes;
    std::string Want;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abcdef", 10, "abcdef"},
      {"ab\x1b[2J", 2, "ab"},
      {"ab\x1b[2J", 3, "ab"},  // "^" alone would be a cut form
      {"ab\x1b[2J", 4, "ab^["},
      {"ab\x1b[2J", 5, "ab^[["},
      {"a\u009bx", 2, "a"},
      {"a\u009bx", 3, "a"},
      {"a\u009bx", 4, "a^[["},
      {"a\u009bx", 5, "a^[[x"},
      {"\r\n", 1, ""},
      {"\r\n", 3, "^M"},
      // Inside a character its leading bytes stay, as in any byte cut...
      {"h\u00e9llo", 2, "h\xc3"},
      {"\u2026\u2026", 4, "\u2026\xe2"},
      // ... whatever their values: 0x80..0x9F begin a valid character here,
      // and stand for no C1 control.
      {"a\u26d4", 3, "a\xe2\x9b"},  // U+26D4 is e2 9b 94
      {"aaaaaaaaaaaaaaa\u20ac\u20ac", 17, "aaaaaaaaaaaaaaa\xe2\x82"},
      {"\U0001F680", 3, "\xf0\x9f\x9a"},
      {"\u0101", 1, "\xc4"},
      {"\xff\xfe", 1, "\xff"},
      {"\x9b\x9b", 4, "^[["},
      // An escape is cut no more than a caret form.
      {"a\u2028b", 6, "a"},
      {"a\u2028b", 7, "a\\u2028"},
      {"a\u2028b", 8, "a\\u2028b"},
      {"\U000E0041x", 9, ""},
      {"\U000E0041x", 10, "\\U000e0041"},
      {"a\xed\xa0\x80", 12, "a"},
      {"a\xed\xa0\x80", 13, "a\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.In) + " to " + std::to_string(c.Bytes));
    EXPECT_EQ(VisiblePrefix(c.In, c.Bytes), c.Want);
  }
}

// Whether s holds something a terminal would obey: a C0 control, DEL, or a
// C1 control as a code point or as a byte outside valid UTF-8.
bool obeyed(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const int32_t r = DecodeRune(s.substr(i), &len);
    const uint32_t c = r < 0 ? static_cast<unsigned char>(s[i]) : static_cast<uint32_t>(r);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    i += len;
  }
  return false;
}

// The bytes of the longest prefix of shown within `bytes` that ends where
// one of its characters (or invalid bytes) ends.
size_t wholeCharacters(std::string_view shown, size_t bytes) {
  size_t i = 0;
  while (i < shown.size()) {
    size_t len;
    DecodeRune(shown.substr(i), &len);
    if (i + len > bytes) break;
    i += len;
  }
  return i;
}

TEST(Visible, NothingObeyedSurvivesInAnyShortText) {
  // Every text of one or two bytes, and every one of up to four bytes drawn
  // from controls, lead and continuation bytes of either kind and ASCII.
  std::vector<std::string> texts;
  for (int a = 0; a < 256; a++) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; b++) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  constexpr char kPieces[] = "\x00\x1b\x7f\x80\x85\x9b\x9f\xa0\xbf\xc2\xc3\xe2\xf0^[a";
  const std::string pieces(kPieces, sizeof kPieces - 1);
  ASSERT_EQ(pieces.size(), 16u);
  for (const char a : pieces)
    for (const char b : pieces)
      for (const char c : pieces) {
        texts.push_back({a, b, c});
        for (const char d : pieces) texts.push_back({a, b, c, d});
      }
  for (const std::string& s : texts) {
    const std::string shown = Visible(s);
    ASSERT_FALSE(obeyed(shown)) << Quote(s) << " shown as " << Quote(shown);
    for (size_t n = 0; n <= shown.size() + 1; n++) {
      const std::string cut = VisiblePrefix(s, n);
      ASSERT_TRUE(shown.starts_with(cut)) << Quote(s) << " to " << n;
      ASSERT_LE(cut.size(), n) << Quote(s);
      // At most a caret form's first two bytes, or an escape's first five
      // (\u00ad and the other two-byte format characters), are left out.
      ASSERT_GE(cut.size() + 5, std::min(n, shown.size())) << Quote(s) << " to " << n;
      // Only the leading bytes of a character the cut fell inside, at its
      // end, may look like a control.
      const size_t whole = wholeCharacters(shown, cut.size());
      ASSERT_LE(cut.size() - whole, 3u) << Quote(s) << " to " << n;
      ASSERT_FALSE(obeyed(cut.substr(0, whole))) << Quote(s) << " to " << n << ": " << Quote(cut);
    }
  }
}

TEST(VisiblePrefix, WholeTextIsTheVisibleText) {
  for (const std::string s : {"", "x\x1b]52;c;QQ==\x07y", "\u009d\xe2\x80\xa6\x80\x7f"}) {
    SCOPED_TRACE(Quote(s));
    EXPECT_EQ(VisiblePrefix(s, Visible(s).size()), Visible(s));
    EXPECT_EQ(VisiblePrefix(s, Visible(s).size() + 1), Visible(s));
  }
}

}  // namespace
}  // namespace base
