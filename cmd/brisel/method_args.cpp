// Reading a call's named fields, and the sentences refusing them.
#include "cmd/brisel/method_args.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brisel::ui {

bool ReadField(const Json& j, std::string& out) {
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}

namespace {
// Past this a double no longer holds every whole number exactly.
constexpr double kExactDouble = 9.0e15;
}  // namespace

bool ReadField(const Json& j, int64_t& out) {
  // A JSON reader keeps numbers above the signed range as unsigned ones,
  // which would read back wrapped (2^64-1 as -1).
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (j.is_number_integer()) {
    out = j.get<int64_t>();
    return true;
  }
  // The page's numbers are doubles; a whole one in range is a whole number.
  if (!j.is_number_float()) return false;
  const double d = j.get<double>();
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > kExactDouble) return false;
  out = static_cast<int64_t>(d);
  return true;
}

bool WholeOutOfRange(const Json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX);
  if (!j.is_number_float()) return false;
  const double d = j.get<double>();
  return std::isinf(d) || (std::isfinite(d) && d == std::floor(d) && std::fabs(d) > kExactDouble);
}

bool ReadField(const Json& j, bool& out) {
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

bool ReadField(const Json& j, Json& out) {
  if (!j.is_object()) return false;
  out = j;
  return true;
}

bool ReadField(const Json& j, std::vector<std::string>& out) {
  if (!j.is_array()) return false;
  out.clear();
  for (const Json& v : j) {
    if (!v.is_string()) return false;
    out.push_back(v.get<std::string>());
  }
  return true;
}

std::string_view KindOfJson(const Json& j) {
  if (j.is_string()) return "text";
  if (j.is_boolean()) return "true or false";
  if (j.is_number()) return "a number";
  if (j.is_object()) return "a record";
  if (j.is_array()) return "a list";
  return "nothing";
}

Decoder::Decoder(std::string_view method, const Json& args) : method_(method), args_(args) {
  // No arguments at all reads as an empty object; anything else that is not
  // an object (a list of positional arguments) is refused whole.
  if (args_.is_object() || args_.is_null() || (args_.is_array() && args_.empty())) return;
  fault_ = Errorf("the call to {} was sent its arguments as {}; they are named fields in one object", method_,
                  KindOfJson(args_));
}

const Json* Decoder::take(std::string_view name) {
  taken_.emplace_back(name);
  if (fault_ || !args_.is_object()) return nullptr;
  auto it = args_.find(name);
  return it == args_.end() ? nullptr : &*it;
}

void Decoder::missing(std::string_view name) {
  if (!fault_) fault_ = Errorf("the call to {} was sent without {}", method_, name);
}

void Decoder::wrong(std::string_view name, const Json& j, std::string_view word) {
  if (!fault_) fault_ = Errorf("{} in the call to {} was sent as {}; it should be {}", name, method_, KindOfJson(j), word);
}

void Decoder::outOfRange(std::string_view name, const Json& j) {
  if (!fault_) {
    fault_ = Errorf("{} in the call to {} was sent {}, which is too large a number to be read as a whole number",
                    name, method_, j.dump());
  }
}

Status Decoder::Finish() {
  if (!fault_ && args_.is_object()) {
    for (const auto& [key, value] : args_.items()) {
      if (std::find(taken_.begin(), taken_.end(), key) != taken_.end()) continue;
      fault_ = Errorf("the call to {} was sent {}, which it does not take", method_, key);
      break;
    }
  }
  if (fault_) return Fail(*fault_);
  return Ok();
}

}  // namespace brisel::ui
