// Text helpers shared by the formatter, the tables, the client and the JSON
// reader: UTF-8 decoding, quoting, widths counted in code points, trimming,
// case folding, and control characters made visible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Decodes the UTF-8 sequence at the start of s (s not empty). Returns the
// code point and sets *len to the bytes it took; a byte that does not start
// a valid sequence (overlong forms and surrogates included) yields -1 with
// *len 1.
int32_t DecodeRune(std::string_view s, size_t* len);

// The number of characters in s: code points, each invalid byte one.
size_t CodePoints(std::string_view s);

// The ASCII white space: space, tab, line feed, vertical tab, form feed and
// carriage return.
inline constexpr std::string_view kASCIISpace = " \t\n\v\f\r";

// s without the ASCII white space at both ends.
std::string_view TrimSpace(std::string_view s);

// Whether s holds a control character: a byte below 0x20, or 0x7f.
bool HasControl(std::string_view s);

// s in double quotes with Go-style escapes: printable characters (letters,
// marks, numbers, punctuation, symbols, the ASCII space) as they are; \" and
// \\; \a \b \f \n \r \t \v; \xNN for other controls, DEL and invalid bytes;
// \uNNNN or \UNNNNNNNN for the remaining non-printables.
std::string Quote(std::string_view s);

// Whether a code point counts as printable for Quote.
bool IsPrint(int32_t r);

// Appends s to out, filled with spaces to `width` characters, on the right
// when `left`, else on the left. Longer text is appended whole.
void AppendPadded(std::string& out, std::string_view s, size_t width, bool left);

// Whether the two are equal ignoring ASCII case, KELVIN SIGN and LONG S
// counting as k and s (JSON keys, header parameter names).
bool EqualFold(std::string_view jsonKey, std::string_view fieldKey);
// `s` with the ASCII letters A to Z in lower case, every other byte as it is.
std::string LowerASCII(std::string_view s);

// s with every control character in a visible form, so that text from the
// server cannot clear the screen, write the clipboard or the window title,
// or start a line of its own when it is shown. In caret notation:
//   U+0000..U+001F  ^@ ^A .. ^_  (tab ^I, line feed ^J, CR ^M, ESC ^[)
//   U+007F (DEL)    ^?
//   U+0080..U+009F  ^[ and the character 0x40 below it: the control's 7-bit
//                   equivalent, ESC and a letter (CSI U+009B is ^[[, OSC
//                   U+009D ^[], NEL U+0085 ^[E)
// A byte 0x80..0x9F outside valid UTF-8 is a C1 control to an 8-bit
// terminal and is shown the same way. The characters that would end a line
// for a reader of the text, reorder it or hide in it (categories Cf, Zl, Zp,
// Co, and the whole tag block U+E0000..U+E007F) are written as Quote writes
// them: \u2028, \U000e0041; so are the three bytes of a surrogate (ED A0..BF
// 80..BF, as CESU-8 writes one): \xed\xa0\x80. Every other character, and
// every other invalid byte, stays as it is.
std::string Visible(std::string_view s);

// The longest prefix of Visible(s) that is at most `bytes` bytes long and
// cuts no caret form or escape apart. A cut inside a multi-byte character
// keeps its leading bytes, whatever their values.
std::string VisiblePrefix(std::string_view s, size_t bytes);

}  // namespace base
