// Control characters made visible, and cuts of the visible text.
#include "gitea/text.h"

#include <gtest/gtest.h>

#include <string>

namespace gitea {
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

TEST(Visible, ShownTextIsMeasuredAsShown) {
  // A caret form is two or three ASCII characters wide.
  EXPECT_EQ(CodePoints(Visible("\x1b[2J")), 5u);
  EXPECT_EQ(CodePoints(Visible("\u009b")), 3u);
  std::string out;
  AppendPadded(out, Visible("a\rb"), 6, true);
  EXPECT_EQ(out, "a^Mb  ");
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
      // ... but never a byte that would stand alone as a C1 control.
      {"a\u26d4", 3, "a\xe2"},  // U+26D4 is e2 9b 94
      {"\u0101", 1, "\xc4"},
      {"\xff\xfe", 1, "\xff"},
      {"\x9b\x9b", 4, "^[["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.In) + " to " + std::to_string(c.Bytes));
    EXPECT_EQ(VisiblePrefix(c.In, c.Bytes), c.Want);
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
}  // namespace gitea
