#include "internal/config/limits.h"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/apprules/apprules.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/config/json_read.h"

namespace brisel::config {
namespace {

constexpr int64_t kDayMinutes = 1440;
// No DNS name holds more than 63 bytes between two dots or 253 in all.
constexpr size_t kMaxLabel = 63, kMaxName = 253;

bool SiteChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool CarriedByDNS(std::string_view s) {
  if (s.size() > kMaxName) return false;
  for (size_t from = 0; from <= s.size();) {
    const size_t dot = std::min(s.find('.', from), s.size());
    if (dot - from > kMaxLabel) return false;
    from = dot + 1;
  }
  return true;
}

Status ValidateRule(const TimeLimit& r, size_t i, std::set<std::string>& keys) {
  if (!r.Site.empty()) {
    if (!r.Exe.empty()) {
      return Fail(Errorf("limits.rules[{}]: a limit is for a program or a website, not both", i));
    }
    if (NormalizeSite(r.Site) != r.Site) {
      return Fail(Errorf("limits.rules[{}].site: want a bare domain such as {}, got {}", i,
                         kExampleSite, Quote(r.Site)));
    }
  } else {
    std::string exe = apprules::NormalizeExe(r.Exe);
    if (exe.empty() || exe != r.Exe) {
      return Fail(Errorf("limits.rules[{}].exe: want a lower-case file name such as game.exe, got {}",
                         i, Quote(r.Exe)));
    }
    apprules::Rule rule;
    rule.Exe = r.Exe;
    rule.Methods = {std::string(apprules::kLaunch)};
    if (auto st = apprules::Check(rule, false); !st) {
      return Fail(Wrapf(st.error(), "limits.rules[{}]", i));
    }
  }
  if (!keys.insert(r.Key()).second) {
    return Fail(Errorf("limits.rules[{}]: {} has two limits", i, r.Name()));
  }
  const std::pair<const char*, int64_t> minutes[] = {{"weekdays", r.Weekdays},
                                                     {"weekend", r.Weekend}};
  for (const auto& [key, m] : minutes) {
    if (m < 0 || m > kDayMinutes) {
      return Fail(Errorf("limits.rules[{}].{}: want 0 to {} minutes, got {}", i, key,
                         kDayMinutes, m));
    }
  }
  return Ok();
}

}  // namespace

std::string TimeLimit::Key() const { return Site.empty() ? Exe : "site:" + Site; }

std::string TimeLimit::Name() const {
  std::string_view label = TrimSpace(Label);
  if (!label.empty()) return std::string(label);
  return Site.empty() ? Exe : Site;
}

int64_t TimeLimit::MinutesOn(int weekday) const {
  return (weekday == 0 || weekday == 6) ? Weekend : Weekdays;
}

Duration TimeLimit::Allowance(Time t) const {
  return Minute * MinutesOn(t.LocalCivil().weekday);
}

Status TimeLimits::Validate() const {
  std::set<std::string> keys;
  for (size_t i = 0; i < Rules.size(); ++i) {
    if (auto st = ValidateRule(Rules[i], i, keys); !st) return st;
  }
  return Ok();
}

std::string NormalizeSite(std::string_view text) {
  std::string s = ToLower(TrimSpace(text));
  if (size_t at = s.find("://"); at != std::string::npos) s.erase(0, at + 3);
  if (size_t at = s.find_first_of("/?#"); at != std::string::npos) s.resize(at);
  if (size_t at = s.rfind('@'); at != std::string::npos) s.erase(0, at + 1);
  if (size_t at = s.rfind(':'); at != std::string::npos) s.resize(at);
  if (HasPrefix(s, "www.")) s.erase(0, 4);
  if (HasSuffix(s, ".")) s.pop_back();
  bool bad = s.find('.') == std::string::npos || s.find("..") != std::string::npos ||
             s.front() == '.' || s.front() == '-' ||
             !std::all_of(s.begin(), s.end(), SiteChar) || !CarriedByDNS(s);
  return bad ? std::string() : s;
}

std::string roughMinutes(int64_t m) {
  if (m >= kDayMinutes) return "no limit";
  if (m == 0) return "none";
  if (m % 60 == 0) return fmt::format("{}h", m / 60);
  if (m < 60) return fmt::format("{}m", m);
  return fmt::format("{}h {}m", m / 60, m % 60);
}

std::vector<std::string> weakerLimits(const Config& old_config, const Config& new_config) {
  const TimeLimits& before = old_config.Limits;
  const TimeLimits& after = new_config.Limits;
  std::vector<std::string> reasons;
  if (!before.Enabled || before.Rules.empty()) return reasons;
  if (!after.Enabled) return {"daily time limits turned off"};
  for (const TimeLimit& o : before.Rules) {
    auto same = [&](const TimeLimit& n) { return n.Key() == o.Key(); };
    auto it = std::find_if(after.Rules.begin(), after.Rules.end(), same);
    if (it == after.Rules.end()) {
      reasons.push_back(fmt::format("the daily time limit on {} removed", o.Name()));
      continue;
    }
    if (it->Weekdays > o.Weekdays) {
      reasons.push_back(fmt::format("the daily time limit on {} raised from {} to {} on school days",
                                    o.Name(), roughMinutes(o.Weekdays), roughMinutes(it->Weekdays)));
    }
    if (it->Weekend > o.Weekend) {
      reasons.push_back(fmt::format("the daily time limit on {} raised from {} to {} at the weekend",
                                    o.Name(), roughMinutes(o.Weekend), roughMinutes(it->Weekend)));
    }
  }
  return reasons;
}

// --- JSON ------------------------------------------------------------------

Json ToJSON(const TimeLimit& l) {
  Json j = Json::object();
  if (!l.Exe.empty()) j["exe"] = l.Exe;
  if (!l.Site.empty()) j["site"] = l.Site;
  if (!l.Label.empty()) j["label"] = l.Label;
  if (!l.Path.empty()) j["path"] = l.Path;
  j["weekdays"] = l.Weekdays;
  j["weekend"] = l.Weekend;
  return j;
}

Status FromJSON(const Json& j, std::string_view path, TimeLimit* out) {
  if (!j.is_object()) return Fail(jsonread::TypeError(path, "an object", j));
  if (auto st = jsonread::Read(j, path, "exe", &out->Exe); !st) return st;
  if (auto st = jsonread::Read(j, path, "site", &out->Site); !st) return st;
  if (auto st = jsonread::Read(j, path, "label", &out->Label); !st) return st;
  if (auto st = jsonread::Read(j, path, "path", &out->Path); !st) return st;
  if (auto st = jsonread::Read(j, path, "weekdays", &out->Weekdays); !st) return st;
  return jsonread::Read(j, path, "weekend", &out->Weekend);
}

Json ToJSON(const TimeLimits& l) {
  Json j = Json::object();
  j["enabled"] = l.Enabled;
  if (!l.Rules.empty()) {
    Json rules = Json::array();
    for (const TimeLimit& r : l.Rules) rules.push_back(ToJSON(r));
    j["rules"] = std::move(rules);
  }
  return j;
}

Status FromJSON(const Json& j, std::string_view path, TimeLimits* out) {
  if (!j.is_object()) return Fail(jsonread::TypeError(path, "an object", j));
  if (auto st = jsonread::Read(j, path, "enabled", &out->Enabled); !st) return st;
  return jsonread::ReadList(j, path, "rules", &out->Rules,
                            [](const Json& el, std::string_view p, TimeLimit* r) {
                              return FromJSON(el, p, r);
                            });
}

}  // namespace brisel::config
