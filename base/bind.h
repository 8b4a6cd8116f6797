// A small JSON binding: a record's fields described as a table, read by one
// generic decoder. Keys match ignoring case with an exact match preferred,
// and apply in document order, so a key given twice takes its last value;
// unknown keys are skipped, nested however deep; null keeps a field (a list
// becomes empty); a list takes the array's length, element i read over the
// old element i; a wrongly typed value keeps its field and the first such
// failure is reported at the end; a time that cannot be read stops the
// reading at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/failure.h"
#include "base/time.h"

namespace base {

enum class FieldKind { kString, kInt, kTime, kStringList, kRecord, kRecordList };

struct Binding;

// One field of a record: its JSON key, kind and how to reach it.
struct Field {
  std::string_view Key;
  FieldKind Kind;
  void* (*Member)(void* record);
  const Binding* Record = nullptr;  // kRecord, kRecordList: the element's fields
  size_t (*Size)(void* list) = nullptr;
  void (*Resize)(void* list, size_t n) = nullptr;
  void* (*At)(void* list, size_t i) = nullptr;
};

// A record type's name (for messages) and its fields.
struct Binding {
  std::string_view Name;
  std::span<const Field> Fields;
};

namespace bind_detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <auto M>
void* member(void* r) {
  return &(static_cast<typename MemberOf<decltype(M)>::Record*>(r)->*M);
}
inline void* self(void* r) { return r; }
template <class L>
size_t size(void* l) {
  return static_cast<L*>(l)->size();
}
template <class L>
void resize(void* l, size_t n) {
  static_cast<L*>(l)->resize(n);
}
template <class L>
void* at(void* l, size_t i) {
  return &(*static_cast<L*>(l))[i];
}

template <class T>
constexpr Field fieldOf(std::string_view key, void* (*get)(void*), const Binding* record) {
  if constexpr (std::is_same_v<T, std::string>) {
    return {key, FieldKind::kString, get};
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return {key, FieldKind::kInt, get};
  } else if constexpr (std::is_same_v<T, Time>) {
    return {key, FieldKind::kTime, get};
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return {key, FieldKind::kStringList, get, nullptr, &size<T>, &resize<T>, &at<T>};
  } else if constexpr (IsVector<T>::value) {
    return {key, FieldKind::kRecordList, get, record, &size<T>, &resize<T>, &at<T>};
  } else {
    return {key, FieldKind::kRecord, get, record};
  }
}
}  // namespace bind_detail

// The field `key` at member pointer M; records and record lists name the
// element's binding.
template <auto M>
constexpr Field Bind(std::string_view key, const Binding* record = nullptr) {
  using T = typename bind_detail::MemberOf<decltype(M)>::Type;
  return bind_detail::fieldOf<T>(key, &bind_detail::member<M>, record);
}

// The whole document as a value of type T (a record or a list of records).
template <class T>
constexpr Field Root(const Binding* record) {
  return bind_detail::fieldOf<T>("", &bind_detail::self, record);
}

namespace bind_detail {
// DecodeJSON for any record: *out is the value `root` describes.
Failure decode(std::string_view text, const Field& root, void* out);
}  // namespace bind_detail

// Reads one JSON value from the start of `text` into *out as `root`
// describes it; whatever follows that value is ignored. Fields read before
// a failure keep their new values; invalid JSON changes nothing.
template <class T>
Failure DecodeJSON(std::string_view text, const Field& root, T* out) {
  return bind_detail::decode(text, root, out);
}

// Whether the JSON value at the start of `text` is well formed (what
// follows it is not read): a failure holds the parser's message, which
// names what it met and where.
Failure CheckJSONSyntax(std::string_view text);

// Writes a record as indented JSON (two spaces a level, keys in table
// order), with <, >, & and U+2028, U+2029 escaped, and a final line feed.
std::string EncodeJSON(const Binding& binding, const void* record);

}  // namespace base
