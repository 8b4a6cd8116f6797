// The generic JSON decoder and encoder behind the record bindings.
#include "gitea/bind.h"

#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "gitea/format.h"
#include "gitea/text.h"

namespace gitea {
namespace {

using Json = nlohmann::ordered_json;

// A read-only stream over the caller's text, so that a large body is not
// copied before it is parsed.
class ViewBuf : public std::streambuf {
 public:
  explicit ViewBuf(std::string_view s) {
    char* p = const_cast<char*>(s.data());
    setg(p, p, p + s.size());
  }
};

// Case folding for key matching: ASCII letters, plus the two non-ASCII
// characters that fold to ASCII letters (KELVIN SIGN to k, LONG S to s).
bool equalFold(std::string_view jsonKey, std::string_view fieldKey) {
  size_t j = 0;
  for (char want : fieldKey) {
    if (j >= jsonKey.size()) return false;
    size_t len;
    int32_t r = DecodeRune(jsonKey.substr(j), &len);
    j += len;
    if (r == 0x212a) r = 'k';
    if (r == 0x17f) r = 's';
    if (r >= 'A' && r <= 'Z') r += 'a' - 'A';
    int32_t w = static_cast<unsigned char>(want);
    if (w >= 'A' && w <= 'Z') w += 'a' - 'A';
    if (r != w) return false;
  }
  return j == jsonKey.size();
}

const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "null";
  }
}

class Decoder {
 public:
  // Reads v into the field at `place`. Returns false when reading must stop.
  bool read(const Json& v, const Field& f, void* place, const std::string& path) {
    if (v.is_null()) {
      if (f.Kind == FieldKind::kStringList || f.Kind == FieldKind::kRecordList)
        f.Resize(place, 0);
      return true;
    }
    switch (f.Kind) {
      case FieldKind::kString:
        if (!v.is_string()) return mismatch(v, path, "a string");
        *static_cast<std::string*>(place) = v.get_ref<const std::string&>();
        return true;
      case FieldKind::kInt:
        if (v.is_number_integer() && !v.is_number_unsigned()) {
          *static_cast<int64_t*>(place) = v.get<int64_t>();
          return true;
        }
        if (v.is_number_unsigned() && v.get<uint64_t>() <= INT64_MAX) {
          *static_cast<int64_t*>(place) = static_cast<int64_t>(v.get<uint64_t>());
          return true;
        }
        return mismatch(v, path, "a 64-bit integer");
      case FieldKind::kTime: {
        if (!v.is_string()) {
          stop(Failf("cannot decode %s at %q: want an RFC 3339 time string", typeName(v), path));
          return false;
        }
        auto [t, err] = Time::ParseRFC3339(v.get_ref<const std::string&>());
        if (err) {
          stop(Failf("decoding %s: %v", path, err));
          return false;
        }
        *static_cast<Time*>(place) = t;
        return true;
      }
      case FieldKind::kStringList:
      case FieldKind::kRecordList: {
        if (!v.is_array()) return mismatch(v, path, "an array");
        Field elem = f;
        elem.Kind = f.Kind == FieldKind::kStringList ? FieldKind::kString : FieldKind::kRecord;
        // The list grows element by element, so a reading stopped midway
        // leaves the elements read so far.
        for (size_t i = 0; i < v.size(); i++) {
          if (i >= f.Size(place)) f.Resize(place, i + 1);
          if (!read(v[i], elem, f.At(place, i), Format("%s[%d]", path, i))) return false;
        }
        if (f.Size(place) > v.size()) f.Resize(place, v.size());
        return true;
      }
      case FieldKind::kRecord:
        if (!v.is_object()) return mismatch(v, path, "an object");
        return readRecord(v, *f.Record, place, path);
    }
    return true;
  }

  Failure result() const { return stopped_ ? stop_ : first_; }

 private:
  bool readRecord(const Json& v, const Binding& b, void* record, const std::string& path) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const Field* match = bind_detail::findField(b, it.key());
      if (match == nullptr) continue;
      const std::string sub = path.empty() ? std::string(match->Key) : path + "." + std::string(match->Key);
      if (!read(it.value(), *match, match->Member(record), sub)) return false;
    }
    return true;
  }

  bool mismatch(const Json& v, const std::string& path, const char* want) {
    if (!first_)
      first_ = Failf("cannot decode %s at %q: want %s", typeName(v),
                     path.empty() ? std::string("(top level)") : path, want);
    return true;
  }

  void stop(Failure f) {
    stopped_ = true;
    stop_ = std::move(f);
  }

  Failure first_;
  Failure stop_;
  bool stopped_ = false;
};

// nlohmann's messages open with "[json.exception.parse_error.101] "; the
// rest says what and where.
std::string parseMessage(const char* what) {
  std::string_view m(what);
  if (m.starts_with("[json.exception.")) {
    size_t close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

void encodeString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const int32_t r = DecodeRune(s.substr(i), &len);
    if (r < 0) {
      out += "\\ufffd";
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x20 || r == '<' || r == '>' || r == '&') {
      out += "\\u00";
      out += kHex[r >> 4];
      out += kHex[r & 0xf];
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

void encodeValue(std::string& out, const Field& f, void* place, int depth);

void encodeRecord(std::string& out, const Binding& b, void* record, int depth) {
  if (b.Fields.empty()) {
    out += "{}";
    return;
  }
  const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
  out += "{\n";
  for (size_t i = 0; i < b.Fields.size(); i++) {
    const Field& f = b.Fields[i];
    out += indent;
    encodeString(out, f.Key);
    out += ": ";
    encodeValue(out, f, f.Member(record), depth + 1);
    out += i + 1 < b.Fields.size() ? ",\n" : "\n";
  }
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += '}';
}

void encodeValue(std::string& out, const Field& f, void* place, int depth) {
  switch (f.Kind) {
    case FieldKind::kString:
      encodeString(out, *static_cast<const std::string*>(place));
      return;
    case FieldKind::kInt:
      out += Format("%d", *static_cast<const int64_t*>(place));
      return;
    case FieldKind::kTime:
      encodeString(out, static_cast<const Time*>(place)->RFC3339());
      return;
    case FieldKind::kRecord:
      encodeRecord(out, *f.Record, place, depth);
      return;
    case FieldKind::kStringList:
    case FieldKind::kRecordList: {
      const size_t n = f.Size(place);
      if (n == 0) {
        out += "[]";
        return;
      }
      Field elem = f;
      elem.Kind = f.Kind == FieldKind::kStringList ? FieldKind::kString : FieldKind::kRecord;
      const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
      out += "[\n";
      for (size_t i = 0; i < n; i++) {
        out += indent;
        encodeValue(out, elem, f.At(place, i), depth + 1);
        out += i + 1 < n ? ",\n" : "\n";
      }
      out.append(static_cast<size_t>(depth) * 2, ' ');
      out += ']';
      return;
    }
  }
}

// Deeper nesting than this is refused before parsing. Copying a JSON value
// recurses once per level (nlohmann's ordered objects copy their members
// when they grow), so a hostile answer of a few hundred kilobytes of
// brackets would otherwise overflow the stack. Real answers nest a few
// levels deep.
constexpr size_t kMaxDepth = 1000;

// Whether the first JSON value of `text` opens more than kMaxDepth arrays
// and objects inside one another. Brackets in strings do not count; the
// scan ends with the first value, like the parser.
bool tooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return false;  // the first value was a string
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      if (depth == 0 || --depth == 0) return false;
    } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return false;  // the first value is not an array or object
    }
  }
  return false;
}

}  // namespace

namespace bind_detail {

const Field* findField(const Binding& b, std::string_view key) {
  for (const Field& f : b.Fields) {
    if (f.Key == key) return &f;
  }
  for (const Field& f : b.Fields) {
    if (equalFold(key, f.Key)) return &f;
  }
  return nullptr;
}

Failure decodeDocument(std::string_view text, const Field& root, void* out) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return Failure::New("unexpected end of JSON input");
  if (tooDeep(text)) return Failf("invalid JSON: nested deeper than %d levels", kMaxDepth);
  Json doc;
  ViewBuf buf(text);
  std::istream in(&buf);
  try {
    in >> doc;  // reads one value and leaves the rest unread
  } catch (const Json::exception& e) {
    return Failure::New("invalid JSON: " + parseMessage(e.what()));
  }
  Decoder d;
  d.read(doc, root, root.Member(out), "");
  return d.result();
}

}  // namespace bind_detail

std::string EncodeJSON(const Binding& binding, const void* record) {
  std::string out;
  encodeRecord(out, binding, const_cast<void*>(record), 0);
  out += '\n';
  return out;
}

}  // namespace gitea
