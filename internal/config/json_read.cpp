#include "internal/config/json_read.h"

#include <fmt/format.h>

namespace brisel::config::jsonread {

std::string KeyPath(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  return fmt::format("{}.{}", prefix, key);
}

std::string IndexPath(std::string_view prefix, size_t i) { return fmt::format("{}[{}]", prefix, i); }

std::string Kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return v.dump();
    default:
      return "an unreadable value";
  }
}

Error TypeError(std::string_view path, std::string_view want, const Json& got) {
  return Errorf("{}: want {}, got {}", path, want, Kind(got));
}

const Json* Find(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Status Read(const Json& obj, std::string_view path, const char* key, bool* out) {
  const Json* v = Find(obj, key);
  if (!v) return Ok();
  if (!v->is_boolean()) return Fail(TypeError(KeyPath(path, key), "true or false", *v));
  *out = v->get<bool>();
  return Ok();
}

Status Read(const Json& obj, std::string_view path, const char* key, std::string* out) {
  const Json* v = Find(obj, key);
  if (!v) return Ok();
  if (!v->is_string()) return Fail(TypeError(KeyPath(path, key), "a string", *v));
  *out = v->get_ref<const std::string&>();
  return Ok();
}

Status Read(const Json& obj, std::string_view path, const char* key, int64_t* out) {
  const Json* v = Find(obj, key);
  if (!v) return Ok();
  if (!v->is_number_integer() ||
      (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
    return Fail(TypeError(KeyPath(path, key), "a whole number", *v));
  }
  *out = v->get<int64_t>();
  return Ok();
}

Status Read(const Json& obj, std::string_view path, const char* key, uint16_t* out) {
  const Json* v = Find(obj, key);
  if (!v) return Ok();
  if (!v->is_number_unsigned() || v->get<uint64_t>() > 65535) {
    // A negative integer is number_integer but not number_unsigned.
    return Fail(TypeError(KeyPath(path, key), "an integer from 0 to 65535", *v));
  }
  *out = static_cast<uint16_t>(v->get<uint64_t>());
  return Ok();
}

Status Read(const Json& obj, std::string_view, const char* key, Duration* out) {
  const Json* v = Find(obj, key);
  if (!v) return Ok();
  auto d = DurationFromJSON(*v);
  if (!d) return Fail(d.error());
  *out = *d;
  return Ok();
}

Status Read(const Json& obj, std::string_view, const char* key, Time* out) {
  const Json* v = Find(obj, key);
  if (!v) return Ok();
  auto t = TimeFromJSON(*v);
  if (!t) return Fail(t.error());
  *out = *t;
  return Ok();
}

namespace {

Status decodeString(const Json& el, const std::string& path, std::string* out) {
  if (!el.is_string()) return Fail(TypeError(path, "a string", el));
  *out = el.get_ref<const std::string&>();
  return Ok();
}

}  // namespace

Status Read(const Json& obj, std::string_view path, const char* key,
            std::vector<std::string>* out) {
  return ReadList(obj, path, key, out, decodeString);
}

Status Read(const Json& obj, std::string_view path, const char* key,
            NullableList<std::string>* out) {
  return ReadList(obj, path, key, out, decodeString);
}

Json Strings(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace brisel::config::jsonread
