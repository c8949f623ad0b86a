#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/layout/layout.h"
#include "internal/limits/limits.h"

namespace brisel::limits {

std::string dayOf(Time t) { return t.Day(); }
Time midnightOf(Time t) { return t.StartOfDay(); }

bool Ledger::Roll(Time t) {
  std::string day = dayOf(t);
  if (!Day.empty() && day <= Day) return false;
  *this = Ledger{};
  Day = std::move(day);
  return true;
}

int Ledger::weekday(Time now) const {
  auto t = Time::ParseDay(Day);
  return (t ? *t : now).LocalCivil().weekday;
}

std::vector<Status> Ledger::Statuses(const std::vector<config::TimeLimit>& rules, Time now) const {
  const int wd = weekday(now);
  std::vector<Status> out;
  out.reserve(rules.size());
  for (const auto& r : rules) {
    const int64_t m = r.MinutesOn(wd);
    Status s;
    s.Key = r.Key();
    s.Exe = r.Exe;
    s.Site = r.Site;
    s.Name = r.Name();
    auto it = Used.find(s.Key);
    const int64_t used_ms = it == Used.end() ? 0 : it->second;
    s.Allowance = m * 60;
    s.Used = used_ms / 1000;
    s.Unlimited = m >= 1440;
    if (!s.Unlimited) {
      s.Left = std::max<int64_t>(0, m * 60000 - used_ms) / 1000;
      s.Out = used_ms >= m * 60000;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Duration Ledger::UsedBy(std::string_view key) const {
  auto it = Used.find(std::string(key));
  return it == Used.end() ? Duration() : Millisecond * it->second;
}

std::vector<std::string> Ledger::Out(const std::vector<config::TimeLimit>& rules, Time now) const {
  std::vector<std::string> out;
  for (const Status& s : Statuses(rules, now)) {
    if (s.Out) out.push_back(s.Key);
  }
  return out;
}

void Counter::Add(uint32_t k, const usage::Sample& s) {
  std::optional<usage::Sample> p;
  if (auto it = prev.find(k); it != prev.end()) p = std::move(it->second);
  prev[k] = s;
  ledger.Roll(s.At);
  ledger.Measuring = s.At;
  if (!p || !p->Active || !limited.contains(p->Exe)) return;
  const Duration d = s.At - p->At;
  if (d <= Duration{}) return;
  const Time end = p->At + std::min(d, kMaxGap);
  const Time start = std::max(p->At, midnightOf(s.At));
  if (end > start) ledger.Used[p->Exe] += (end - start) / Millisecond;
}

Json ToJSON(const Status& s) {
  Json j = Json::object();
  j["key"] = s.Key;
  if (!s.Exe.empty()) j["exe"] = s.Exe;
  if (!s.Site.empty()) j["site"] = s.Site;
  j["name"] = s.Name;
  j["allowance"] = s.Allowance;
  j["used"] = s.Used;
  j["left"] = s.Left;
  j["out"] = s.Out;
  j["unlimited"] = s.Unlimited;
  return j;
}

Json ToJSON(const Ledger& l) {
  Json j = Json::object();
  j["day"] = l.Day;
  if (!l.Used.empty()) j["used_ms"] = Json(l.Used);
  if (!l.Ended.empty()) j["ended"] = Json(l.Ended);
  if (!l.Measuring.IsZero()) j["measuring"] = TimeToJSON(l.Measuring);
  if (!l.Blocked.empty()) j["blocked"] = l.Blocked;
  return j;
}

brisel::Status FromJSON(const Json& j, Ledger* out) {
  if (!j.is_object()) return Fail(Error("want a JSON object"));
  Ledger l;
  try {
    if (j.contains("day")) l.Day = j.at("day").get<std::string>();
    if (j.contains("used_ms") && !j["used_ms"].is_null()) {
      l.Used = j["used_ms"].get<std::map<std::string, int64_t>>();
    }
    if (j.contains("ended") && !j["ended"].is_null()) {
      l.Ended = j["ended"].get<std::map<std::string, bool>>();
    }
    if (j.contains("blocked") && !j["blocked"].is_null()) {
      l.Blocked = j["blocked"].get<std::vector<std::string>>();
    }
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  if (j.contains("measuring") && !j["measuring"].is_null()) {
    auto t = TimeFromJSON(j["measuring"]);
    if (!t) return Fail(t.error());
    l.Measuring = *t;
  }
  *out = std::move(l);
  return Ok();
}

namespace {

std::string filePath(const std::string& dir) { return layout::PathIn(dir, layout::File::kLimits); }

constexpr ErrorKind ErrNoLedger{"no time limits ledger"};

// The format keeps no version and always ended with a new line.
const RecordFile kRecord{.noun = layout::kLimitsName,
                         .missing = &ErrNoLedger,
                         .undecodable = &ErrLedgerDamaged,
                         .makingFolder = "creating the time limits folder",
                         .writing = "",
                         .finalNewline = true};

}  // namespace

Result<Ledger> Read(const std::string& dir) {
  auto j = ReadRecordJSON(kRecord, filePath(dir));
  if (!j && Is(j.error(), ErrNoLedger)) return Ledger{};
  if (!j && !Is(j.error(), ErrLedgerDamaged)) return Fail(j.error());
  Ledger l;
  brisel::Status st = j ? FromJSON(*j, &l) : Fail(j.error());
  if (!st) return Fail(Error(ErrLedgerDamaged, fmt::format("{}: {}", ErrLedgerDamaged.text, st.error().Message())));
  return l;
}

Result<std::string> MoveAside(const std::string& dir) { return MoveRecordAside(kRecord, filePath(dir)); }

Ledger ReadOrEmpty(const std::string& dir, Error* err) {
  auto l = Read(dir);
  if (l) return *std::move(l);
  if (err) *err = l.error();
  return Ledger{};
}

brisel::Status Write(const std::string& dir, const Ledger& l) {
  // Readers in other processes see the old file or the new one, never half.
  return SaveRecord(kRecord, filePath(dir), ToJSON(l), nullptr);
}

}  // namespace brisel::limits
