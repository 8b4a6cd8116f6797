// A second, deliberately plain reading of the forge's JSON for the decoder
// fuzz targets: the document built as a tree and walked with nlohmann's own
// accessors, so a decode that reports success can be checked value by value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "fuzz/fuzz_check.h"

namespace fuzz {

using Json = nlohmann::ordered_json;

// Builds the document from nlohmann's parse events as its own DOM parser
// does, except that an object keeps every member in document order, a key
// given twice included: the reading rules apply each occurrence in turn.
// (ordered_json's object is a vector of pairs; the members go in directly.)
class DocumentBuilder {
 public:
  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v) != nullptr; }
  bool string(Json::string_t& v) { return put(v) != nullptr; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(size_t) {
    open_.push_back(put(Json::object()));
    return true;
  }
  bool key(Json::string_t& k) {
    key_ = k;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    open_.push_back(put(Json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const Json::exception&) { return false; }

  Json Document;

 private:
  Json* put(Json v) {
    if (open_.empty()) {
      Document = std::move(v);
      return &Document;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json::object_t::Container& members = parent.get_ref<Json::object_t&>();
    members.emplace_back(key_, std::move(v));
    return &members.back().second;
  }

  std::vector<Json*> open_;  // the arrays and objects being read, innermost last
  std::string key_;
};

// The first JSON value of text, as the decoder reads it (the rest ignored),
// or nothing when it is not JSON.
inline std::optional<Json> firstValue(std::string_view text) {
  DocumentBuilder b;
  if (!Json::sax_parse(text.begin(), text.end(), &b, Json::input_format_t::json,
                       /*strict=*/false))
    return std::nullopt;
  return std::move(b.Document);
}

// Whether a JSON key names the field `want` (ASCII, lower case): ASCII
// letters fold, and so do KELVIN SIGN (to k) and LONG S (to s).
inline bool keyMatches(const std::string& key, std::string_view want) {
  std::string folded;
  for (size_t i = 0; i < key.size(); i++) {
    if (key.compare(i, 3, "\xe2\x84\xaa") == 0) {
      folded += 'k';
      i += 2;
    } else if (key.compare(i, 2, "\xc5\xbf") == 0) {
      folded += 's';
      i += 1;
    } else {
      const char c = key[i];
      folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return folded == want;
}

// Calls visit(value) for each non-null value of `obj` whose key names the
// field `want`, in document order: the last one visited is the one that
// stands.
template <class Visit>
void eachValue(const Json& obj, std::string_view want, Visit visit) {
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (keyMatches(it.key(), want) && !it.value().is_null()) visit(it.value());
}

// The field's expected value after a successful decode over `start`.
inline std::string wantString(const Json& obj, std::string_view key, std::string start) {
  eachValue(obj, key, [&](const Json& v) {
    check(v.is_string(), "a successful decode read only strings into string fields");
    start = v.get<std::string>();
  });
  return start;
}

inline int64_t wantInt(const Json& obj, std::string_view key, int64_t start) {
  eachValue(obj, key, [&](const Json& v) {
    check(v.is_number_integer(), "a successful decode read only integers into integer fields");
    if (v.is_number_unsigned()) {
      check(v.get<uint64_t>() <= INT64_MAX, "a successful decode read only 64-bit integers");
      start = static_cast<int64_t>(v.get<uint64_t>());
    } else {
      start = v.get<int64_t>();
    }
  });
  return start;
}

inline base::Time wantTime(const Json& obj, std::string_view key, base::Time start) {
  eachValue(obj, key, [&](const Json& v) {
    check(v.is_string(), "a successful decode read only strings into time fields");
    auto [t, err] = base::Time::ParseRFC3339(v.get<std::string>());
    check(!err, "a successful decode read only valid times");
    start = t;
  });
  return start;
}

// Lays every list value of key over `list` as the reading rules say: null
// empties it, an array sets its length and element i is read over element i
// by readElem (a null element keeps it).
template <class T, class ReadElem>
void wantList(const Json& obj, std::string_view key, std::vector<T>& list, ReadElem readElem) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!keyMatches(it.key(), key)) continue;
    const Json& v = it.value();
    if (v.is_null()) {
      list.clear();
      continue;
    }
    check(v.is_array(), "a successful decode read only arrays into lists");
    list.resize(v.size());
    for (size_t i = 0; i < v.size(); i++) {
      if (v[i].is_null()) continue;
      check(v[i].is_object(), "a successful decode read only objects into records");
      readElem(v[i], list[i]);
    }
  }
}

}  // namespace fuzz
