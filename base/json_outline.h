// The outline of a JSON document's top-level object: each member's key,
// the type of its value and where it stands, for messages that point at a
// place in a file a person wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace base {

enum class JSONType { kNull, kBool, kNumber, kString, kArray, kObject };
// "null", "a boolean", "a number", "a string", "an array", "an object".
std::string_view JSONTypeName(JSONType type);

// A place in the text: line and column, both counted from 1, the column in
// bytes.
struct JSONPlace {
  int64_t Line = 1;
  int64_t Column = 1;
};

struct JSONValue {
  JSONType Type = JSONType::kNull;
  JSONPlace Place;
  bool Integer = false;  // a number without fraction or exponent
};

// One member of the top-level object, in document order (a key given twice
// is there twice). Elements holds an array value's elements.
struct JSONMember {
  std::string Key;  // decoded
  JSONPlace KeyPlace;
  JSONValue Value;
  std::vector<JSONValue> Elements;
};

struct JSONOutline {
  JSONValue Root;
  std::vector<JSONMember> Members;  // when Root is an object
  // Where text other than white space follows the first value, which a
  // reader of one value ignores; HasTrailing says whether any does.
  bool HasTrailing = false;
  JSONPlace Trailing;
};

// Outlines the first JSON value of `text` as DecodeJSON reads it (what
// follows it is noted, not read). A text that is not JSON fails with the
// parser's message, which names the line and column.
Result<JSONOutline> OutlineJSON(std::string_view text);

}  // namespace base
