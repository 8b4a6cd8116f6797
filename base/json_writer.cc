// The JSON writer and its string escapes.
#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/text.h"

namespace base {

// Walks s one rune at a time, and DecodeRune gives each rune's byte length. A negative rune is
// invalid and is written as one U+FFFD for those bytes.
std::string JSONQuote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    size_t len = 1;
    const int32_t r = DecodeRune(s, &len);
    const std::string_view bytes = s.substr(0, len);
    s.remove_prefix(len);
    // The named escapes end with continue, so they skip the general checks below.
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (r < 0) {
      out += "\uFFFD";
    } else if (r < 0x20 || (r >= 0x7f && r <= 0x9f) || r == 0x2028 || r == 0x2029) {
      out += Format("\\u%04x", r);
    } else {
      // A valid rune is copied as its original bytes.
      out += bytes;
    }
  }
  out += '"';
  return out;
}

// Puts a comma before every value but the first in its container. For [1,2], Int(1) clears the
// flag and writes nothing; Int(2) writes the comma.
void JSONWriter::beforeValue() {
  // A value right after its key takes no comma; Key already placed one.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // At the top level there is no container and no comma.
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
}

JSONWriter& JSONWriter::BeginObject() {
  beforeValue();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

// Ends write no comma; each one needs a matching Begin on first_.
JSONWriter& JSONWriter::EndObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JSONWriter& JSONWriter::BeginArray() {
  beforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JSONWriter& JSONWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

// The comma goes before the key, and afterKey_ keeps a second one from going before its value.
JSONWriter& JSONWriter::Key(std::string_view key) {
  beforeValue();
  out_ += JSONQuote(key);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JSONWriter& JSONWriter::String(std::string_view s) {
  beforeValue();
  out_ += JSONQuote(s);
  return *this;
}

JSONWriter& JSONWriter::Int(int64_t n) {
  beforeValue();
  out_ += Format("%d", n);
  return *this;
}

JSONWriter& JSONWriter::Number(double x) {
  beforeValue();
  // JSON has no infinities or NaN.
  if (!std::isfinite(x)) {
    out_ += "null";
    return *this;
  }
  char buf[32];
  // With no format given, to_chars writes the shortest form that reads back the same; 0.1 becomes
  // "0.1".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  out_.append(buf, ec == std::errc() ? end : buf);
  return *this;
}

JSONWriter& JSONWriter::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

JSONWriter& JSONWriter::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

}  // namespace base
