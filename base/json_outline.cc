// The outline of a JSON document: nlohmann's parser says whether the text is
// JSON and where it is not; a scan of the text, then known to be JSON, finds
// where each member of the top-level object stands.
#include "base/json_outline.h"

#include <nlohmann/json.hpp>

#include "base/bind.h"

namespace base {
namespace {

using Json = nlohmann::json;

// Walks text that is known to be JSON.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  JSONPlace Place() const { return place_; }
  bool AtEnd() {
    skipSpace();
    return pos_ >= text_.size();
  }

  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      advance();
    }
  }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void advance() {
    if (text_[pos_] == '\n') {
      ++place_.Line;
      place_.Column = 1;
    } else {
      ++place_.Column;
    }
    ++pos_;
  }

  // A string token, decoded.
  std::string String() {
    const size_t start = pos_;
    advance();
    while (Peek() != '"') {
      if (Peek() == '\\') advance();
      advance();
    }
    advance();
    const Json decoded = Json::parse(text_.substr(start, pos_ - start), nullptr, false);
    return decoded.is_string() ? decoded.get<std::string>() : std::string();
  }

  // Skips one value; its type, place and, for an array, its elements.
  JSONValue Value(std::vector<JSONValue>* elements = nullptr) {
    skipSpace();
    JSONValue v;
    v.Place = place_;
    const char c = Peek();
    if (c == '"') {
      v.Type = JSONType::kString;
      String();
    } else if (c == '{' || c == '[') {
      v.Type = c == '{' ? JSONType::kObject : JSONType::kArray;
      const char close = c == '{' ? '}' : ']';
      advance();
      skipSpace();
      while (Peek() != close) {
        if (c == '{') {
          skipSpace();
          String();
          skipSpace();
          advance();  // the colon
          Value();
        } else if (elements != nullptr) {
          elements->push_back(Value());
        } else {
          Value();
        }
        skipSpace();
        if (Peek() == ',') advance();
        skipSpace();
      }
      advance();
    } else if (c == 't' || c == 'f' || c == 'n') {
      v.Type = c == 'n' ? JSONType::kNull : JSONType::kBool;
      while (Peek() >= 'a' && Peek() <= 'z') advance();
    } else {
      v.Type = JSONType::kNumber;
      v.Integer = true;
      while (Peek() == '-' || Peek() == '+' || Peek() == '.' || Peek() == 'e' || Peek() == 'E' ||
             (Peek() >= '0' && Peek() <= '9')) {
        if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') v.Integer = false;
        advance();
      }
    }
    return v;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  JSONPlace place_;
};

}  // namespace

std::string_view JSONTypeName(JSONType type) {
  switch (type) {
    case JSONType::kNull:
      return "null";
    case JSONType::kBool:
      return "a boolean";
    case JSONType::kNumber:
      return "a number";
    case JSONType::kString:
      return "a string";
    case JSONType::kArray:
      return "an array";
    case JSONType::kObject:
      return "an object";
  }
  return "";
}

Result<JSONOutline> OutlineJSON(std::string_view text) {
  // What follows the first value is left alone, as DecodeJSON leaves it.
  if (Failure err = CheckJSONSyntax(text)) return {{}, err};
  Scanner s(text);
  JSONOutline out;
  s.skipSpace();
  out.Root.Place = s.Place();
  if (s.Peek() != '{') {
    out.Root = s.Value();
  } else {
    out.Root.Type = JSONType::kObject;
    s.advance();
    s.skipSpace();
    while (s.Peek() != '}') {
      JSONMember m;
      m.KeyPlace = s.Place();
      m.Key = s.String();
      s.skipSpace();
      s.advance();  // the colon
      m.Value = s.Value(&m.Elements);
      if (m.Value.Type != JSONType::kArray) m.Elements.clear();
      out.Members.push_back(std::move(m));
      s.skipSpace();
      if (s.Peek() == ',') s.advance();
      s.skipSpace();
    }
    s.advance();
  }
  if (!s.AtEnd()) {
    out.HasTrailing = true;
    out.Trailing = s.Place();
  }
  return {std::move(out), {}};
}

}  // namespace base
