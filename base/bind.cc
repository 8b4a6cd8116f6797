// The generic JSON decoder and encoder behind the record bindings.
//
// The decoder reads nlohmann's parse events straight into the records: a
// stack of the records and lists being read says where each value goes, so
// no document is built and nothing recurses per level of nesting.
#include "base/bind.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"
#include "base/text.h"

namespace base {
namespace {

using Json = nlohmann::json;

bool isList(FieldKind k) { return k == FieldKind::kStringList || k == FieldKind::kRecordList; }

// The field of `b` that a JSON key names: the exact key, else the first
// that matches ignoring case; nullptr for none.
const Field* findField(const Binding& b, std::string_view key) {
  for (const Field& f : b.Fields) {
    if (f.Key == key) return &f;
  }
  for (const Field& f : b.Fields) {
    if (EqualFold(key, f.Key)) return &f;
  }
  return nullptr;
}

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

// Parse events that only check the syntax, keeping the parser's message.
struct SyntaxCheck {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(size_t) { return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(size_t, const std::string&, const Json::exception& e) {
    Message = parseMessage(e.what());
    return false;
  }
  std::string Message;
};

// Parse events read into the records. A handler returning false ends the
// parse: only a time that cannot be read does.
class Reader {
 public:
  Reader(const Field& root, void* out) : root_(root), out_(out) {}

  Failure Result() { return std::move(failure_); }

  bool null() {
    Slot s;
    if (next(&s) && isList(s.Kind)) s.Of->Resize(s.Place, 0);
    return true;
  }
  bool boolean(bool) {
    Slot s;
    return !next(&s) || wrongType(s, "bool");
  }
  bool number_integer(Json::number_integer_t v) {
    Slot s;
    if (!next(&s)) return true;
    if (s.Kind != FieldKind::kInt) return wrongType(s, "number");
    *static_cast<int64_t*>(s.Place) = v;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    Slot s;
    if (!next(&s)) return true;
    if (s.Kind != FieldKind::kInt || v > INT64_MAX) return wrongType(s, "number");
    *static_cast<int64_t*>(s.Place) = static_cast<int64_t>(v);
    return true;
  }
  bool number_float(Json::number_float_t, const Json::string_t&) {
    Slot s;
    return !next(&s) || wrongType(s, "number");
  }
  bool string(Json::string_t& v) {
    Slot s;
    if (!next(&s)) return true;
    if (s.Kind == FieldKind::kString) {
      *static_cast<std::string*>(s.Place) = std::move(v);
      return true;
    }
    if (s.Kind != FieldKind::kTime) return wrongType(s, "string");
    auto [t, err] = Time::ParseRFC3339(v);
    if (err) return stop(Failf("decoding %s: %v", path(), err));
    *static_cast<Time*>(s.Place) = t;
    return true;
  }
  bool binary(Json::binary_t&) { return true; }  // not in JSON text

  bool start_object(size_t) {
    Slot s;
    if (skip_ > 0 || !next(&s)) {
      ++skip_;
      return true;
    }
    if (s.Kind != FieldKind::kRecord) return startSkipping(s, "object");
    frames_.push_back({s.Kind, s.Of, s.Place});
    return true;
  }
  bool key(Json::string_t& k) {
    if (skip_ == 0) frames_.back().Member = findField(*frames_.back().Of->Record, k);
    return true;
  }
  bool end_object() {
    if (skip_ > 0) {
      --skip_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  bool start_array(size_t) {
    Slot s;
    if (skip_ > 0 || !next(&s)) {
      ++skip_;
      return true;
    }
    if (!isList(s.Kind)) return startSkipping(s, "array");
    frames_.push_back({s.Kind, s.Of, s.Place});
    return true;
  }
  bool end_array() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    const Frame& f = frames_.back();
    if (f.Of->Size(f.Place) > f.Count) f.Of->Resize(f.Place, f.Count);
    frames_.pop_back();
    return true;
  }

  // Not reached: the syntax is checked before reading.
  bool parse_error(size_t, const std::string&, const Json::exception& e) {
    return stop(Failure::New("invalid JSON: " + parseMessage(e.what())));
  }

 private:
  // Where a value goes: a field's or a list element's place and kind. For a
  // list element `Of` is the list's field.
  struct Slot {
    FieldKind Kind;
    const Field* Of;
    void* Place;
  };

  // A record or list being read: kRecord (its fields are Of->Record, be Of
  // a record field or a record list) or a list kind.
  struct Frame {
    FieldKind Kind;
    const Field* Of;
    void* Place;
    const Field* Member = nullptr;  // a record's field named by the last key
    size_t Count = 0;               // a list's elements begun so far
  };

  // Sets *s to where the next value goes; false when it goes nowhere (an
  // unknown key, or inside a value being skipped). A list grows element by
  // element, so a reading stopped midway leaves the elements read so far.
  bool next(Slot* s) {
    if (skip_ > 0) return false;
    if (frames_.empty()) {
      *s = {root_.Kind, &root_, root_.Member(out_)};
      return true;
    }
    Frame& f = frames_.back();
    if (f.Kind == FieldKind::kRecord) {
      if (f.Member == nullptr) return false;
      *s = {f.Member->Kind, f.Member, f.Member->Member(f.Place)};
      return true;
    }
    const size_t i = f.Count++;
    if (i >= f.Of->Size(f.Place)) f.Of->Resize(f.Place, i + 1);
    const FieldKind elem =
        f.Kind == FieldKind::kStringList ? FieldKind::kString : FieldKind::kRecord;
    *s = {elem, f.Of, f.Of->At(f.Place, i)};
    return true;
  }

  // The path of the value being read: "workflow_runs[2].id", "" for the
  // document itself.
  std::string path() const {
    std::string p;
    for (const Frame& f : frames_) {
      if (f.Kind == FieldKind::kRecord) {
        if (!p.empty()) p += '.';
        p += f.Member->Key;
      } else {
        p += Format("[%d]", f.Count - 1);
      }
    }
    return p;
  }

  // A value of JSON type `got` for slot s: a failure kept for the end, or
  // for a time the end of the reading.
  bool wrongType(const Slot& s, const char* got) {
    if (s.Kind == FieldKind::kTime)
      return stop(Failf("cannot decode %s at %q: want an RFC 3339 time string", got, path()));
    if (!failure_) {
      const char* want = s.Kind == FieldKind::kString ? "a string"
                         : s.Kind == FieldKind::kInt  ? "a 64-bit integer"
                         : isList(s.Kind)             ? "an array"
                                                      : "an object";
      const std::string p = path();
      failure_ = Failf("cannot decode %s at %q: want %s", got, p.empty() ? "(top level)" : p, want);
    }
    return true;
  }

  // An object or array for slot s that the slot cannot take: skipped whole.
  bool startSkipping(const Slot& s, const char* got) {
    if (!wrongType(s, got)) return false;
    skip_ = 1;
    return true;
  }

  bool stop(Failure f) {
    failure_ = std::move(f);
    return false;
  }

  const Field& root_;
  void* out_;
  std::vector<Frame> frames_;
  size_t skip_ = 0;  // the depth inside a value no field takes
  Failure failure_;
};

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

}  // namespace

Failure bind_detail::decode(std::string_view text, const Field& root, void* out) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return Failure::New("unexpected end of JSON input");
  // The parser reads one value and stops (strict is false), leaving the
  // rest unread. It reports a syntax error only where it meets it, so the
  // syntax is checked in a first pass: invalid JSON must change nothing.
  if (Failure err = CheckJSONSyntax(text)) return Failure::New("invalid JSON: " + err.Message());
  const char* begin = text.data();
  const char* end = begin + text.size();
  Reader reader(root, out);
  Json::sax_parse(begin, end, &reader, Json::input_format_t::json, /*strict=*/false);
  return reader.Result();
}

Failure CheckJSONSyntax(std::string_view text) {
  SyntaxCheck check;
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &check, Json::input_format_t::json,
                       /*strict=*/false))
    return Failure::New(check.Message);
  return {};
}

std::string EncodeJSON(const Binding& binding, const void* record) {
  std::string out;
  encodeRecord(out, binding, const_cast<void*>(record), 0);
  out += '\n';
  return out;
}

}  // namespace base
