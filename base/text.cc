// UTF-8 decoding, quoting, padding, trimming, case folding and visible
// controls.
#include "base/text.h"

#include <utf8proc.h>

namespace base {

int32_t DecodeRune(std::string_view s, size_t* len) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  *len = 1;
  const unsigned c0 = b(0);
  if (c0 < 0x80) return static_cast<int32_t>(c0);
  size_t n;
  int32_t r;
  int32_t min;
  if (c0 >= 0xc2 && c0 <= 0xdf) {
    n = 2, r = c0 & 0x1f, min = 0x80;
  } else if (c0 >= 0xe0 && c0 <= 0xef) {
    n = 3, r = c0 & 0x0f, min = 0x800;
  } else if (c0 >= 0xf0 && c0 <= 0xf4) {
    n = 4, r = c0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (s.size() < n) return -1;
  for (size_t i = 1; i < n; i++) {
    if ((b(i) & 0xc0) != 0x80) return -1;
    r = (r << 6) | (b(i) & 0x3f);
  }
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return -1;
  *len = n;
  return r;
}

size_t CodePoints(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); count++) {
    size_t len;
    DecodeRune(s.substr(i), &len);
    i += len;
  }
  return count;
}

std::string_view TrimSpace(std::string_view s) {
  const size_t begin = s.find_first_not_of(kASCIISpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kASCIISpace) - begin + 1);
}

bool HasControl(std::string_view s) {
  for (const char c : s) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

bool IsPrint(int32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

namespace {

void appendHex(std::string& out, uint32_t v, int digits) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; i--) out += kHex[(v >> (4 * i)) & 0xf];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const int32_t r = DecodeRune(s.substr(i), &len);
    if (r < 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7f) {
            out += "\\x";
            appendHex(out, static_cast<uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, static_cast<uint32_t>(r), 4);
          } else {
            out += "\\U";
            appendHex(out, static_cast<uint32_t>(r), 8);
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

void AppendPadded(std::string& out, std::string_view s, size_t width, bool left) {
  const size_t n = CodePoints(s);
  const size_t fill = n < width ? width - n : 0;
  if (!left) out.append(fill, ' ');
  out.append(s);
  if (left) out.append(fill, ' ');
}

namespace {

// The byte at s[*i], folded, and *i moved past it: an ASCII letter in lower
// case, KELVIN SIGN (three bytes) as k and LONG S (two bytes) as s.
char foldedAt(std::string_view s, size_t* i) {
  if (s.substr(*i, 3) == "\xe2\x84\xaa") {
    *i += 3;
    return 'k';
  }
  if (s.substr(*i, 2) == "\xc5\xbf") {
    *i += 2;
    return 's';
  }
  const char c = s[(*i)++];
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A C0 control, DEL or a C1 control: a code point, or the value of a byte
// that is not valid UTF-8.
bool isControl(uint32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// The caret form of a control (isControl(c)).
std::string caret(uint32_t c) {
  if (c < 0x20) return {'^', static_cast<char>(c + 0x40)};
  if (c == 0x7f) return "^?";
  return {'^', '[', static_cast<char>(c - 0x40)};
}

// Whether a character that is no control would end, reorder or hide text
// when shown: a format character (bidi controls, zero-width ones, the tags,
// which a terminal hides but a reader of the bytes sees), a line or
// paragraph separator, a surrogate or a private-use character. The whole
// tag block counts, its unassigned code points included.
bool isHiding(int32_t r) {
  if (r >= 0xe0000 && r <= 0xe007f) return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return true;
    default:
      return false;
  }
}

// Whether s starts with the three bytes a surrogate code point would take
// in UTF-8 (ED A0..BF 80..BF), which valid UTF-8 never holds.
bool isSurrogate(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  return s.size() >= 3 && b(0) == 0xed && (b(1) & 0xe0) == 0xa0 && (b(2) & 0xc0) == 0x80;
}

// The escape Quote writes for a character above U+FFFF or not.
std::string escaped(uint32_t r) {
  std::string out = r < 0x10000 ? "\\u" : "\\U";
  appendHex(out, r, r < 0x10000 ? 4 : 8);
  return out;
}

// How the character (or invalid byte) at the start of s (s not empty) is
// shown: *len is set to the bytes it takes, and *replaced to whether the
// text returned stands for it (a caret form or an escape, which no cut may
// split) rather than being its own bytes.
std::string shownAt(std::string_view s, size_t* len, bool* replaced) {
  const int32_t r = DecodeRune(s, len);
  const uint32_t c = r < 0 ? static_cast<unsigned char>(s[0]) : static_cast<uint32_t>(r);
  *replaced = true;
  if (isSurrogate(s)) {
    // Not UTF-8, but a surrogate as CESU-8 and WTF-8 write it: shown whole,
    // as Quote shows its three bytes.
    *len = 3;
    const std::string quoted = Quote(s.substr(0, 3));
    return quoted.substr(1, quoted.size() - 2);
  }
  if (isControl(c)) return caret(c);
  if (r >= 0 && isHiding(r)) return escaped(c);
  *replaced = false;
  return std::string(s.substr(0, *len));
}

}  // namespace

bool EqualFold(std::string_view jsonKey, std::string_view fieldKey) {
  size_t i = 0;
  size_t j = 0;
  while (i < jsonKey.size() && j < fieldKey.size())
    if (foldedAt(jsonKey, &i) != foldedAt(fieldKey, &j)) return false;
  return i == jsonKey.size() && j == fieldKey.size();
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Visible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    bool replaced;
    out += shownAt(s.substr(i), &len, &replaced);
    i += len;
  }
  return out;
}

std::string VisiblePrefix(std::string_view s, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    bool replaced;
    const std::string shown = shownAt(s.substr(i), &len, &replaced);
    if (out.size() + shown.size() > bytes) {
      // A cut inside a character keeps its leading bytes, 0x80..0x9F among
      // them: they begin a valid character, and stand for no C1 control.
      if (!replaced) out.append(shown, 0, bytes - out.size());
      break;
    }
    out += shown;
    i += len;
  }
  return out;
}

}  // namespace base
