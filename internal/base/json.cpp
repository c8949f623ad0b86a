#include "internal/base/json.h"

#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace brisel {

std::string IndentJSON(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string CompactJSON(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The parser's message without the text it last read: a file read by
// mistake (a settings path pointing at a secret) must not reach the log.
// What stays names the place (line and column) and the kind of error.
std::string withoutContent(std::string_view msg) {
  constexpr std::string_view kLastRead = "; last read: '";
  const size_t at = msg.find(kLastRead);
  if (at == std::string_view::npos) return std::string(msg);
  // Everything after it goes too: the quoted text may hold anything,
  // including what looks like the parser's own words.
  return std::string(msg.substr(0, at));
}

}  // namespace

Result<Json> ParseJSON(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    return Fail(Error(withoutContent(e.what())));
  } catch (const Json::exception& e) {
    return Fail(Error(e.what()));
  }
}

Json DurationToJSON(Duration d) { return d.String(); }

Result<Duration> DurationFromJSON(const Json& j) {
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    auto d = Duration::Parse(s);
    if (!d) return Fail(Wrapf(d.error(), "parsing duration {}", Quote(s)));
    return *d;
  }
  if (j.is_number_integer()) {
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return Fail(Wrapf(Error("json: number out of range of a 64-bit count"),
                        "duration must be a string like \"5s\" or a nanosecond count"));
    }
    return Duration(j.get<int64_t>());
  }
  return Fail(Wrapf(Errorf("json: cannot read {} into a nanosecond count", j.dump()),
                    "duration must be a string like \"5s\" or a nanosecond count"));
}

Json TimeToJSON(Time t) { return t.RFC3339(); }

Result<Time> TimeFromJSON(const Json& j) {
  if (!j.is_string()) return Fail(Errorf("time must be an RFC 3339 string, not {}", j.dump()));
  return Time::ParseRFC3339(j.get_ref<const std::string&>());
}

}  // namespace brisel
