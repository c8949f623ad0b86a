// A bound method's arguments: one JSON object of named fields, read into
// the handler's own argument struct in one place. A struct names its fields
// in a visit function:
//   struct PauseArgs {
//     int64_t minutes = 0;
//     std::string password;
//     template <typename V> void visit(V& v) { v("minutes", minutes); v("password", password); }
//   };
// Every field must be sent unless it is a std::optional (absent or null
// leaves it empty); a field of the wrong kind, a missing one or one the
// method does not take is refused with a sentence naming it. A whole
// number is read exactly or refused: one past the 64-bit range (or a
// double past 9e15, where doubles stop being exact) is refused as out of
// range, never wrapped or rounded into another value.
// Thread safety: stateless functions; a Decoder is confined to one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::ui {

// The arguments of a method that takes none.
struct NoArgs {
  template <typename V>
  void visit(V&) {}
};

// The arguments many methods share: the settings password (empty when
// none is given), and a name.
struct PasswordArgs {
  std::string password;
  template <typename V>
  void visit(V& v) { v("password", password); }
};

struct NameArgs {
  std::string name;
  template <typename V>
  void visit(V& v) { v("name", name); }
};

// A field's value: each kind's reading, false when the JSON is not of it
// (for a whole number, also when it is out of range: see WholeOutOfRange).
bool ReadField(const Json& j, std::string& out);
bool ReadField(const Json& j, int64_t& out);
bool ReadField(const Json& j, bool& out);
// A record: any JSON object, read further by the handler.
bool ReadField(const Json& j, Json& out);
bool ReadField(const Json& j, std::vector<std::string>& out);

// Whether j is a whole number that no field holds exactly: an unsigned
// one past the largest signed 64-bit value, or a whole double past 9e15.
bool WholeOutOfRange(const Json& j);

// The word for a field's kind, as documents and refusals say it.
template <typename T>
constexpr std::string_view KindWord() {
  if constexpr (std::is_same_v<T, std::string>) return "text";
  else if constexpr (std::is_same_v<T, int64_t>) return "a whole number";
  else if constexpr (std::is_same_v<T, bool>) return "true or false";
  else if constexpr (std::is_same_v<T, Json>) return "a record";
  else return "a list of texts";
}

// What a JSON value is, in the same words ("nothing" for null, "a
// number" for any number).
std::string_view KindOfJson(const Json& j);

// A field as a document lists it.
struct FieldDoc {
  std::string name;
  std::string kind;
  bool optional = false;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads the fields a struct visits out of a call's arguments; the first
// fault is kept.
class Decoder {
 public:
  Decoder(std::string_view method, const Json& args);

  template <typename T>
  void operator()(std::string_view name, T& field) {
    if constexpr (IsOptional<T>::value) {
      const Json* j = take(name);
      if (!j || j->is_null()) return;
      typename T::value_type v{};
      if (read(name, *j, v, KindWord<typename T::value_type>())) field = std::move(v);
    } else {
      const Json* j = take(name);
      if (!j || j->is_null()) return missing(name);
      read(name, *j, field, KindWord<T>());
    }
  }

  // Ok, or the first fault; a field sent that no visit named is one.
  [[nodiscard]] Status Finish();

 private:
  const Json* take(std::string_view name);
  template <typename T>
  bool read(std::string_view name, const Json& j, T& out, std::string_view word) {
    if (ReadField(j, out)) return true;
    if constexpr (std::is_same_v<T, int64_t>) {
      if (WholeOutOfRange(j)) {
        outOfRange(name, j);
        return false;
      }
    }
    wrong(name, j, word);
    return false;
  }
  void missing(std::string_view name);
  void wrong(std::string_view name, const Json& j, std::string_view word);
  void outOfRange(std::string_view name, const Json& j);

  std::string method_;
  const Json& args_;
  std::vector<std::string> taken_;
  std::optional<Error> fault_;
};

// Lists the fields a struct visits.
struct Describer {
  std::vector<FieldDoc> fields;
  template <typename T>
  void operator()(std::string_view name, T&) {
    if constexpr (IsOptional<T>::value)
      fields.push_back({std::string(name), std::string(KindWord<typename T::value_type>()), true});
    else
      fields.push_back({std::string(name), std::string(KindWord<T>()), false});
  }
};

// A call's arguments read into Args, or the sentence refusing them.
template <typename Args>
Result<Args> DecodeArgs(std::string_view method, const Json& args) {
  Args out{};
  Decoder d(method, args);
  out.visit(d);
  if (Status st = d.Finish(); !st) return Fail(st.error());
  return out;
}

template <typename Args>
std::vector<FieldDoc> DescribeArgs() {
  Args a{};
  Describer d;
  a.visit(d);
  return d.fields;
}

}  // namespace brisel::ui
