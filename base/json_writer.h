// JSONWriter: builds one compact JSON document, for output that scripts read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Appends values in document order; commas and colons are its business, the
// nesting the caller's (each Begin matched by its End, a Key before each
// value of an object). No spaces or line breaks are written.
//
// Strings: ", \ and the controls below U+0020 are escaped as JSON requires
// (\b \f \n \r \t, else \u00XX); DEL, the C1 controls U+0080..U+009F and the
// separators U+2028, U+2029 are escaped as \uXXXX too, so that the text
// shown raw drives no terminal and breaks no JavaScript. Other UTF-8 passes
// as it is; each byte that is not valid UTF-8 becomes U+FFFD, so the
// document is always valid.
class JSONWriter {
 public:
  JSONWriter& BeginObject();
  JSONWriter& EndObject();
  JSONWriter& BeginArray();
  JSONWriter& EndArray();
  JSONWriter& Key(std::string_view key);
  JSONWriter& String(std::string_view s);
  JSONWriter& Int(int64_t n);
  // A finite number in the shortest form that reads back the same.
  JSONWriter& Number(double x);
  JSONWriter& Bool(bool b);
  JSONWriter& Null();

  const std::string& Text() const { return out_; }

 private:
  void beforeValue();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

// s as a JSON string literal, quotes included, escaped as JSONWriter does.
std::string JSONQuote(std::string_view s);

}  // namespace base
