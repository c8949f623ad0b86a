// Field readers shared by the settings codecs of this package: each reads one
// key of a JSON object over a field, keeping the field when the key is
// missing or null (a list becomes absent on null), and names the key path in
// its type errors ("listener.port: want an integer from 0 to 65535, got
// 70000"). Duration and time errors keep their own words ("parsing duration
// \"90\": ...").
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::config::jsonread {

// "a.b" (or just "b" when the prefix is empty).
std::string KeyPath(std::string_view prefix, std::string_view key);
// "a[3]".
std::string IndexPath(std::string_view prefix, size_t i);
// The kind of a JSON value in words: "a string", "a number", "an object"...
std::string Kind(const Json& v);
// "<path>: want <want>, got <kind>".
Error TypeError(std::string_view path, std::string_view want, const Json& got);

// The value under key, or null when the key is missing or holds null.
const Json* Find(const Json& obj, const char* key);

[[nodiscard]] Status Read(const Json& obj, std::string_view path, const char* key, bool* out);
[[nodiscard]] Status Read(const Json& obj, std::string_view path, const char* key,
                          std::string* out);
[[nodiscard]] Status Read(const Json& obj, std::string_view path, const char* key,
                          int64_t* out);
[[nodiscard]] Status Read(const Json& obj, std::string_view path, const char* key,
                          uint16_t* out);
[[nodiscard]] Status Read(const Json& obj, std::string_view path, const char* key,
                          Duration* out);
[[nodiscard]] Status Read(const Json& obj, std::string_view path, const char* key, Time* out);
[[nodiscard]] Status Read(const Json& obj, std::string_view path, const char* key,
                          std::vector<std::string>* out);
[[nodiscard]] Status Read(const Json& obj, std::string_view path, const char* key,
                          NullableList<std::string>* out);

// Reads a list of records with decode(element, element_path, &record); each
// element starts from T{}; a null element stays T{}. Null leaves an absent
// (empty) list; a NullableList read from [...] is present.
template <class List, class Decode>
[[nodiscard]] Status ReadList(const Json& obj, std::string_view path, const char* key,
                              List* out, Decode decode) {
  using T = typename List::value_type;
  auto it = obj.find(key);
  if (it == obj.end()) return Ok();
  const std::string kp = KeyPath(path, key);
  if (it->is_null()) {
    if constexpr (requires { out->MarkAbsent(); }) {
      out->MarkAbsent();
    } else {
      out->clear();
    }
    return Ok();
  }
  if (!it->is_array()) return Fail(TypeError(kp, "a list", *it));
  std::vector<T> items;
  items.reserve(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    T item{};
    const Json& el = (*it)[i];
    if (!el.is_null()) {
      if (auto st = decode(el, IndexPath(kp, i), &item); !st) return st;
    }
    items.push_back(std::move(item));
  }
  *out = List(std::move(items));
  return Ok();
}

// Reads a section: the key must hold an object (or null, which keeps the
// section); decode(object, key_path, out) reads its keys over *out.
template <class T, class Decode>
[[nodiscard]] Status ReadSection(const Json& obj, std::string_view path, const char* key, T* out,
                                 Decode decode) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  const std::string kp = KeyPath(path, key);
  if (!it->is_object()) return Fail(TypeError(kp, "an object", *it));
  return decode(*it, kp, out);
}

// A list of texts as a JSON array.
Json Strings(const std::vector<std::string>& v);

}  // namespace brisel::config::jsonread
