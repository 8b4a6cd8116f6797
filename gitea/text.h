// Text helpers shared by the formatter, the tables and the client: UTF-8
// decoding, quoting, widths counted in code points, and trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gitea {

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

}  // namespace gitea
