// A second, deliberately plain reading of the forge's JSON for the decoder
// fuzz targets: the same document walked with nlohmann's own accessors, so a
// decode that reports success can be checked value by value.
#pragma once

#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "gitea/time.h"

namespace fuzz {

using Json = nlohmann::ordered_json;

// The first JSON value of text, as the decoder reads it (the rest ignored),
// or nothing when it is not JSON.
inline std::optional<Json> firstValue(std::string_view text) {
  struct Buf : std::streambuf {
    explicit Buf(std::string_view s) {
      char* p = const_cast<char*>(s.data());
      setg(p, p, p + s.size());
    }
  } buf(text);
  std::istream in(&buf);
  Json doc;
  try {
    in >> doc;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return doc;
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

inline gitea::Time wantTime(const Json& obj, std::string_view key, gitea::Time start) {
  eachValue(obj, key, [&](const Json& v) {
    check(v.is_string(), "a successful decode read only strings into time fields");
    auto [t, err] = gitea::Time::ParseRFC3339(v.get<std::string>());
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
