// The quick JSON reader: decodes straight into the records, in one pass and
// without building a document, for the answers a forge actually sends.
// Whatever it is not sure of (any failure, floats, a record key given
// twice, deep nesting, a byte-order mark) it leaves to the full reader,
// which says what is wrong; what it does accept, it reads exactly as the
// full reader would.
#include <cstdint>
#include <string>

#include "gitea/bind.h"
#include "gitea/text.h"

namespace gitea {
namespace {

// Arrays and objects nested deeper than this go to the full reader; the
// forge's answers nest four levels.
constexpr int kMaxDepth = 64;

// A record with more fields than this cannot track which keys it has seen.
constexpr size_t kMaxFields = 64;

void appendUTF8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool document(const Field& root, void* out) {
    space();
    return value(root, root.Member(out), 0);
  }

 private:
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool at(char c) const { return p_ != end_ && *p_ == c; }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // Reads the value at p_ into the field at `place`.
  bool value(const Field& f, void* place, int depth) {
    if (at('n')) {
      if (!literal("null")) return false;
      if (f.Kind == FieldKind::kStringList || f.Kind == FieldKind::kRecordList) f.Resize(place, 0);
      return true;
    }
    switch (f.Kind) {
      case FieldKind::kString: {
        std::string_view s;
        if (!string(&s)) return false;
        static_cast<std::string*>(place)->assign(s);
        return true;
      }
      case FieldKind::kInt:
        return integer(static_cast<int64_t*>(place));
      case FieldKind::kTime: {
        std::string_view s;
        if (!string(&s)) return false;
        auto [t, err] = Time::ParseRFC3339(s);
        if (err) return false;
        *static_cast<Time*>(place) = t;
        return true;
      }
      case FieldKind::kStringList:
      case FieldKind::kRecordList:
        return list(f, place, depth + 1);
      case FieldKind::kRecord:
        return record(*f.Record, place, depth + 1);
    }
    return false;
  }

  // An array read over the list element by element, as the full reader
  // does: element i over the old element i, the list cut to the array.
  bool list(const Field& f, void* place, int depth) {
    if (!at('[') || depth > kMaxDepth) return false;
    ++p_;
    Field elem = f;
    elem.Kind = f.Kind == FieldKind::kStringList ? FieldKind::kString : FieldKind::kRecord;
    size_t n = 0;
    space();
    if (at(']')) {
      ++p_;
    } else {
      for (;; ++n) {
        if (n >= f.Size(place)) f.Resize(place, n + 1);
        space();
        if (!value(elem, f.At(place, n), depth)) return false;
        space();
        if (at(']')) break;
        if (!at(',')) return false;
        ++p_;
      }
      ++p_;
      ++n;
    }
    if (f.Size(place) > n) f.Resize(place, n);
    return true;
  }

  bool record(const Binding& b, void* place, int depth) {
    if (!at('{') || depth > kMaxDepth || b.Fields.size() > kMaxFields) return false;
    ++p_;
    space();
    if (at('}')) {
      ++p_;
      return true;
    }
    uint64_t seen = 0;
    for (;;) {
      space();
      std::string_view key;
      if (!string(&key)) return false;
      const Field* f = bind_detail::findField(b, key);
      space();
      if (!at(':')) return false;
      ++p_;
      space();
      if (f == nullptr) {
        if (!skip(depth)) return false;
      } else {
        // A field given twice is read in document order here but in the
        // order of first appearance by the full reader: leave it to that.
        const uint64_t bit = uint64_t{1} << (f - b.Fields.data());
        if (seen & bit) return false;
        seen |= bit;
        if (!value(*f, f->Member(place), depth)) return false;
      }
      space();
      if (at('}')) break;
      if (!at(',')) return false;
      ++p_;
    }
    ++p_;
    return true;
  }

  // Passes over a value no field wants, checking it as strictly.
  bool skip(int depth) {
    if (p_ == end_) return false;
    std::string_view ignored;
    switch (*p_) {
      case '"':
        return string(&ignored);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      case '[':
      case '{': {
        const char close = *p_ == '[' ? ']' : '}';
        if (++depth > kMaxDepth) return false;
        ++p_;
        space();
        if (at(close)) {
          ++p_;
          return true;
        }
        for (;;) {
          space();
          if (close == '}') {
            if (!string(&ignored)) return false;
            space();
            if (!at(':')) return false;
            ++p_;
            space();
          }
          if (!skip(depth)) return false;
          space();
          if (at(close)) break;
          if (!at(',')) return false;
          ++p_;
        }
        ++p_;
        return true;
      }
      default: {
        int64_t n;
        return integer(&n);
      }
    }
  }

  // An integer of at most 18 digits, so it cannot overflow; longer ones,
  // fractions and exponents go to the full reader.
  bool integer(int64_t* out) {
    const bool negative = at('-');
    if (negative) ++p_;
    const char* digits = p_;
    if (at('0')) {
      ++p_;
    } else {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ == digits || p_ - digits > 18) return false;
    if (at('.') || at('e') || at('E')) return false;
    int64_t n = 0;
    for (const char* d = digits; d != p_; ++d) n = n * 10 + (*d - '0');
    *out = negative ? -n : n;
    return true;
  }

  // A string at p_; *out views the text itself, or buffer_ when the string
  // has escapes (valid until the next string is read).
  bool string(std::string_view* out) {
    if (!at('"')) return false;
    const char* start = ++p_;
    const char* run = start;
    bool escaped = false;
    for (;;) {
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\') {
        if (!escaped) buffer_.clear();
        escaped = true;
        buffer_.append(run, p_);
        if (!escape()) return false;
        run = p_;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        size_t len;
        if (DecodeRune(std::string_view(p_, static_cast<size_t>(end_ - p_)), &len) < 0)
          return false;
        p_ += len;
      }
    }
    if (escaped) {
      buffer_.append(run, p_);
      *out = buffer_;
    } else {
      *out = std::string_view(start, static_cast<size_t>(p_ - start));
    }
    ++p_;
    return true;
  }

  // One escape at p_, appended to buffer_ as UTF-8.
  bool escape() {
    ++p_;
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        buffer_ += c;
        return true;
      case 'b': buffer_ += '\b'; return true;
      case 'f': buffer_ += '\f'; return true;
      case 'n': buffer_ += '\n'; return true;
      case 'r': buffer_ += '\r'; return true;
      case 't': buffer_ += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t r;
    if (!hex4(&r)) return false;
    if (r >= 0xdc00 && r <= 0xdfff) return false;
    if (r >= 0xd800 && r <= 0xdbff) {
      // A high surrogate must be followed by an escaped low one.
      uint32_t low;
      if (!literal("\\u") || !hex4(&low) || low < 0xdc00 || low > 0xdfff) return false;
      r = 0x10000 + ((r - 0xd800) << 10) + (low - 0xdc00);
    }
    appendUTF8(buffer_, r);
    return true;
  }

  bool hex4(uint32_t* out) {
    if (end_ - p_ < 4) return false;
    uint32_t r = 0;
    for (int i = 0; i < 4; i++) {
      const char c = *p_++;
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      r = r << 4 | d;
    }
    *out = r;
    return true;
  }

  const char* p_;
  const char* end_;
  std::string buffer_;
};

}  // namespace

bool bind_detail::decodeDirect(std::string_view text, const Field& root, void* out) {
  Reader r(text);
  return r.document(root, out);
}

}  // namespace gitea
