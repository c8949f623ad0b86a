#include "internal/config/plans.h"

#include <algorithm>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/apprules/apprules.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/config/json_read.h"
#include "internal/config/limits.h"
#include "internal/config/listed.h"
#include "internal/lists/lists.h"

namespace brisel::config {
namespace {

constexpr size_t kMaxIDBytes = 40;
constexpr size_t kMaxNameBytes = 60;
constexpr Duration kStep = Minute * 15;

bool IDChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

Status CheckPlanHeader(const Plan& p, const std::string& prefix, std::set<std::string>& ids) {
  if (p.ID.empty() || p.ID.size() > kMaxIDBytes || !std::all_of(p.ID.begin(), p.ID.end(), IDChar)) {
    return Fail(Errorf("{}.id: want letters, digits and dashes, got {}", prefix, Quote(p.ID)));
  }
  if (!ids.insert(p.ID).second) return Fail(Errorf("{}.id: {} is used twice", prefix, Quote(p.ID)));
  std::string_view name = TrimSpace(p.Name);
  if (name.empty() || name.size() > kMaxNameBytes) {
    return Fail(Errorf("{}.name: want a name of up to {} characters", prefix, kMaxNameBytes));
  }
  if (p.Groups.size() + p.Sites.size() + p.Apps.size() > static_cast<size_t>(kMaxPlanItems)) {
    return Fail(Errorf("{}: at most {} things to block", prefix, kMaxPlanItems));
  }
  return Ok();
}

Status CheckPlanItems(const Plan& p, const std::string& prefix) {
  for (const std::string& g : p.Groups) {
    if (auto found = lists::GroupByID(g); !found) {
      return Fail(Wrapf(found.error(), "{}.groups", prefix));
    }
  }
  for (const std::string& s : p.Sites) {
    if (s.empty() || NormalizeSite(s) != s) {
      return Fail(Errorf("{}.sites: want a bare domain such as {}, got {}", prefix, kExampleSite,
                         Quote(s)));
    }
  }
  for (const std::string& a : p.Apps) {
    if (apprules::NormalizeExe(a) != a) {
      return Fail(Errorf("{}.apps: want an executable name such as steam.exe, got {}", prefix,
                         Quote(a)));
    }
    apprules::Rule rule;
    rule.Exe = a;
    rule.Methods = {std::string(apprules::kLaunch)};
    if (auto st = apprules::Check(rule, false); !st) {
      return Fail(Wrapf(st.error(), "{}.apps", prefix));
    }
  }
  return Ok();
}

Status CheckPlanTimes(const Plan& p, const std::string& prefix) {
  if (p.always()) return Ok();
  if (p.Windows.empty()) return Fail(Errorf("{}: a plan with times needs at least one", prefix));
  if (auto e = p.scheduleEntry().Entry(); !e) return Fail(Wrapf(e.error(), "{}", prefix));
  return Ok();
}

const std::vector<std::string>& Names(const Plan& p, BlockKind kind) {
  return kind == BlockKind::Sites ? p.Sites : p.Apps;
}

// Whether the record blocks the name at every moment, beside its plans.
bool BlockedAlways(const Config& c, BlockKind kind, const std::string& name) {
  if (kind == BlockKind::Sites) return ListHolds(c.Filtering.Block, name);
  if (!c.Apps.Enabled) return false;
  return std::any_of(c.Apps.Rules.begin(), c.Apps.Rules.end(), [&](const apprules::Rule& r) {
    return apprules::NormalizeExe(r.Exe) == name && r.Has(apprules::kLaunch);
  });
}

}  // namespace

// --- one plan --------------------------------------------------------------

ScheduleEntry Plan::scheduleEntry() const { return ScheduleEntry{"plan", When, Windows, {}}; }

bool Plan::BlockingAt(Time t) const {
  if (!On) return false;
  if (always()) return true;
  auto e = scheduleEntry().Entry();
  return e && e->Blocking(t);
}

std::optional<Time> Plan::NextChange(Time t) const {
  if (!On || always()) return std::nullopt;
  auto e = scheduleEntry().Entry();
  if (!e) return std::nullopt;
  schedule::Table table = schedule::NewTable({std::move(*e)});
  return table.NextChange("plan", t);
}

std::pair<std::string, int> PlanSites::Rules() const {
  std::string text;
  for (const std::string& s : Sites) {
    text += "||";
    text += s;
    text += "^\n";
  }
  return {std::move(text), static_cast<int>(Sites.size())};
}

std::string PlanGroup(int i) { return fmt::format("plan-{}", i); }

// --- the plans of a record ---------------------------------------------------

std::vector<Plan> PlansOn(const Config& c) {
  std::vector<Plan> on;
  for (const Plan& p : c.Plans) {
    if (p.On) on.push_back(p);
  }
  return on;
}

std::vector<std::string> PlansBlockingAt(const Config& c, Time t) {
  std::vector<std::string> ids;
  for (const Plan& p : c.Plans) {
    if (p.BlockingAt(t)) ids.push_back(p.ID);
  }
  return ids;
}

std::vector<std::string> PlanAppsAt(const Config& c, Time t) {
  std::vector<std::string> apps;
  for (const Plan& p : c.Plans) {
    if (!p.BlockingAt(t)) continue;
    for (const std::string& a : p.Apps) {
      if (!ListHolds(apps, a)) apps.push_back(a);
    }
  }
  std::sort(apps.begin(), apps.end());
  return apps;
}

std::vector<PlanSites> PlanSiteLists(const Config& c) {
  std::vector<PlanSites> out;
  for (size_t i = 0; i < c.Plans.size(); ++i) {
    const Plan& p = c.Plans[i];
    if (!p.On || p.Sites.empty()) continue;
    int n = static_cast<int>(i);
    out.push_back({kPlanListBase + n, "Plan: " + p.Name, PlanGroup(n), p.Sites});
  }
  return out;
}

bool PlansChanged(const Config& c, const Config& other) {
  // Every field of a plan takes part, windows compared as scheduleSlicesEqual does.
  return c.Plans != other.Plans;
}

bool planSitesChanged(const Config& c, const Config& other) {
  return PlanSiteLists(c) != PlanSiteLists(other);
}

Status validatePlans(const Config& c) {
  if (c.Plans.size() > static_cast<size_t>(kMaxPlans)) {
    return Fail(Errorf("plans: at most {}, not {}", kMaxPlans, c.Plans.size()));
  }
  std::set<std::string> ids;
  for (size_t i = 0; i < c.Plans.size(); ++i) {
    const Plan& p = c.Plans[i];
    const std::string prefix = fmt::format("plans[{}]", i);
    if (auto st = CheckPlanHeader(p, prefix, ids); !st) return st;
    if (auto st = CheckPlanItems(p, prefix); !st) return st;
    if (auto st = CheckPlanTimes(p, prefix); !st) return st;
  }
  return Ok();
}

// --- blocked time in the sample week -----------------------------------------

Time SampleWeekStart() { return Time::Local(2026, 1, 5); }

std::function<int(const std::string&)> weekOf(const Config& c, BlockKind kind) {
  return [c, kind](const std::string& name) -> int {
    if (BlockedAlways(c, kind, name)) return kSampleWeekSteps;
    std::vector<const Plan*> plans;
    for (const Plan& p : c.Plans) {
      if (p.On && ListHolds(Names(p, kind), name)) plans.push_back(&p);
    }
    if (plans.empty()) return 0;
    // Convert each schedule once; a plan that does not convert never blocks.
    std::vector<schedule::Entry> entries;
    for (const Plan* p : plans) {
      if (p->always()) return kSampleWeekSteps;
      if (auto e = p->scheduleEntry().Entry()) entries.push_back(std::move(*e));
    }
    const Time start = SampleWeekStart();
    int count = 0;
    for (int k = 0; k < kSampleWeekSteps; ++k) {
      Time at = start + kStep * k;
      auto blocks = [&](const schedule::Entry& e) { return e.Blocking(at); };
      if (std::any_of(entries.begin(), entries.end(), blocks)) ++count;
    }
    return count;
  };
}

std::vector<std::string> weakerPlans(const Config& old_config, const Config& new_config) {
  std::vector<std::string> reasons;
  for (BlockKind kind : {BlockKind::Sites, BlockKind::Apps}) {
    auto before = weekOf(old_config, kind);
    auto after = weekOf(new_config, kind);
    std::set<std::string> handled;
    for (const Plan& p : old_config.Plans) {
      if (!p.On) continue;
      for (const std::string& name : Names(p, kind)) {
        if (!handled.insert(name).second) continue;
        int b = before(name);
        int a = after(name);
        if (a == 0 && b >= 1) {
          reasons.push_back(fmt::format("{} no longer blocked by a plan", Quote(name)));
        } else if (a < b) {
          reasons.push_back(fmt::format("{} now blocked {} less per week by its plans",
                                        Quote(name), (kStep * (b - a)).String()));
        }
      }
    }
  }
  return reasons;
}

// --- JSON ------------------------------------------------------------------

Json ToJSON(const Plan& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["on"] = p.On;
  if (!p.Groups.empty()) j["groups"] = jsonread::Strings(p.Groups);
  if (!p.Sites.empty()) j["sites"] = jsonread::Strings(p.Sites);
  if (!p.Apps.empty()) j["apps"] = jsonread::Strings(p.Apps);
  j["when"] = p.When;
  if (!p.Windows.empty()) j["windows"] = ToJSON(p.Windows);
  return j;
}

Status FromJSON(const Json& j, std::string_view path, Plan* out) {
  if (!j.is_object()) return Fail(jsonread::TypeError(path, "an object", j));
  if (auto st = jsonread::Read(j, path, "id", &out->ID); !st) return st;
  if (auto st = jsonread::Read(j, path, "name", &out->Name); !st) return st;
  if (auto st = jsonread::Read(j, path, "on", &out->On); !st) return st;
  if (auto st = jsonread::Read(j, path, "groups", &out->Groups); !st) return st;
  if (auto st = jsonread::Read(j, path, "sites", &out->Sites); !st) return st;
  if (auto st = jsonread::Read(j, path, "apps", &out->Apps); !st) return st;
  if (auto st = jsonread::Read(j, path, "when", &out->When); !st) return st;
  return jsonread::ReadList(j, path, "windows", &out->Windows,
                            [](const Json& el, std::string_view p, ScheduleWindow* w) {
                              return FromJSON(el, p, w);
                            });
}

Json ToJSON(const std::vector<Plan>& ps) {
  Json a = Json::array();
  for (const Plan& p : ps) a.push_back(ToJSON(p));
  return a;
}

}  // namespace brisel::config
