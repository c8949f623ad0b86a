#include "cmd/brisel-svc/commands/plans.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/commands/edit.h"
#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/gates.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/html_json.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/config/plans.h"
#include "internal/config/schedules.h"
#include "internal/config/enforced.h"

namespace brisel::svc {
namespace {

std::string windowText(const config::ScheduleWindow& w, bool names) {
  std::string days = JoinStrings(w.Days, ",");
  if (w.Days.empty()) {
    days = "daily";
  } else if (names && days == "sat,sun") {
    days = "weekends";
  } else if (names && days == "mon,tue,wed,thu,fri") {
    days = "weekdays";
  }
  return fmt::format("{} {}-{}", days, w.Start, w.End);
}

std::string windowsText(const std::vector<config::ScheduleWindow>& ws, bool names) {
  std::vector<std::string> parts;
  for (const auto& w : ws) parts.push_back(windowText(w, names));
  return JoinStrings(parts, "; ");
}

std::string whenText(const config::Plan& p) {
  if (p.always()) return "always";
  std::string text = windowsText(p.Windows, true);
  return p.When == "allow_during" ? "except " + text : text;
}

Json planJSON(Time now, const config::Plan& saved, const config::Plan& enforced) {
  Json j = Json::object();
  j["id"] = saved.ID;
  j["name"] = saved.Name;
  j["on"] = saved.On;
  j["running"] = enforced.On;
  j["blocking_now"] = enforced.BlockingAt(now);
  if (auto next = enforced.NextChange(now)) j["next_change"] = next->RFC3339();
  j["when"] = saved.When;
  if (!saved.Windows.empty()) j["windows"] = config::ToJSON(saved.Windows);
  if (!saved.Groups.empty()) j["groups"] = saved.Groups;
  if (!saved.Sites.empty()) j["sites"] = saved.Sites;
  if (!saved.Apps.empty()) j["apps"] = saved.Apps;
  return j;
}

const char* const kNoSchedules =
    "\nNo schedules configured.\n\nSchedules go in the settings file, for example:\n";
const char* const kClosing =
    "\nScheduled groups stay loaded whether or not their window is open;\n"
    "the decision is made per query, so a bedtime starting does not\n"
    "rebuild several million domains.\n";

std::string scheduleExample() {
  std::vector<config::ScheduleEntry> es = {
      {"games", "block_during", {{{}, "22:00", "07:00"}}, {}},
      {"social", "allow_during", {{{"mon", "tue", "wed", "thu", "fri"}, "18:00", "20:00"}}, {}},
  };
  Json j = Json::object();
  j["schedules"] = config::ToJSON(es);
  return IndentJSON(j);
}

}  // namespace

Result<size_t> findPlan(std::string_view query, const config::Config& c) {
  std::string_view q = TrimSpace(query);
  for (size_t i = 0; i < c.Plans.size(); i++) {
    if (c.Plans[i].ID == q) return i;
  }
  std::vector<size_t> named;
  std::vector<std::string> names;
  for (size_t i = 0; i < c.Plans.size(); i++) {
    names.push_back(Quote(c.Plans[i].Name));
    if (EqualFold(TrimSpace(c.Plans[i].Name), q)) named.push_back(i);
  }
  if (named.size() == 1) return named[0];
  if (named.size() > 1) return Fail(Errorf("more than one plan is called {}; use its id from -plans instead", Quote(q)));
  if (c.Plans.empty()) return Fail(Errorf("there are no blocking plans; make one on the Plans screen"));
  return Fail(Errorf("no plan is called {}; the plans are {}", Quote(q), JoinStrings(names, ", ")));
}

std::string plansTable(Time now, const config::Config& c) {
  const config::Config e = config::Enforced(c, now);
  TableWriter tw;
  tw.Row({"PLAN", "ON", "WHEN", "NOW", "BLOCKS"});
  for (size_t i = 0; i < c.Plans.size(); i++) {
    const config::Plan& p = c.Plans[i];
    std::string state = e.Plans[i].BlockingAt(now) ? "BLOCKING" : p.On ? "allowed" : "-";
    tw.Row({p.Name, p.On ? "true" : "false", whenText(p), state,
            fmt::format("{} categories, {} sites, {} apps", p.Groups.size(), p.Sites.size(), p.Apps.size())});
  }
  return fmt::format("\nBlocking plans, at {}:\n\n{}\n", dayAndTime(now), tw.String());
}

std::string plansText(Time now, const config::Config& c, bool json) {
  if (json) {
    const config::Config e = config::Enforced(c, now);
    Json arr = Json::array();
    for (size_t i = 0; i < c.Plans.size(); i++) arr.push_back(planJSON(now, c.Plans[i], e.Plans[i]));
    return HTMLSafeJSON(arr);
  }
  if (c.Plans.empty()) return "No blocking plans. Make one on the Plans screen in Brisel's window.\n";
  return plansTable(now, c);
}

std::pair<std::string, bool> planStatusText(Time now, const config::Config& c, size_t i) {
  const config::Config e = config::Enforced(c, now);
  const config::Plan& p = e.Plans[i];
  auto next = p.NextChange(now);
  if (p.BlockingAt(now)) return {next ? "blocking until " + dayAndTime(*next) : "blocking", true};
  if (!c.Plans[i].On) return {"off", false};
  return {next ? "not blocking now; starts " + dayAndTime(*next) : "not blocking now", false};
}

Result<std::string> scheduleText(Time now, const config::Config& c, const std::string& path) {
  auto table = config::ScheduleTable(c);
  if (!table) return Fail(table.error());
  std::string out = fmt::format("settings file: {}\n", path);
  if (!c.Plans.empty()) out += plansTable(now, c);
  if (table->Len() == 0 && c.Plans.empty()) return out + kNoSchedules + scheduleExample();
  out += fmt::format("local time:    {}\n\n", dayAndTime(now));
  TableWriter tw;
  tw.Row({"GROUP", "MODE", "STATE", "WINDOWS", "NEXT CHANGE"});
  for (const config::ScheduleEntry& s : c.Schedules) {
    auto next = table->NextChange(s.Group, now);
    tw.Row({s.Group, s.Mode, table->Blocking(s.Group, now) ? "BLOCKED" : "allowed", windowsText(s.Windows, false),
            next ? dayAndTime(*next) : "-"});
  }
  return out + tw.String() + kClosing;
}

Status runShowPlans(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  writeOut(plansText(Time::Now(), loaded->Cfg, o.json));
  return Ok();
}

Status runPlanSwitch(const RunOpts& o, const std::string& query, bool on) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto i = findPlan(query, loaded->Cfg);
  if (!i) return Fail(i.error());
  const std::string name = loaded->Cfg.Plans[*i].Name;
  const char* word = on ? "on" : "off";
  if (loaded->Cfg.Plans[*i].On == on) {
    writeOut(fmt::format("The plan {} is already {}.\n", Quote(name), word));
    return Ok();
  }
  config::Config next = loaded->Cfg;
  next.Plans[*i].On = on;
  const config::EditAnswer a = editChange(loaded->Path, o, loaded->Cfg, next);
  if (!a.Result) return a.Result;
  (void)reportChange(a, fmt::format("The plan {} is {}.", Quote(name), word));
  return Ok();
}

Status runPlanStatus(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto i = findPlan(o.planStatus, loaded->Cfg);
  if (!i) return Fail(i.error());
  auto [text, blocking] = planStatusText(Time::Now(), loaded->Cfg, *i);
  writeOut(text + "\n");
  if (!blocking) return Fail(FindingsError(9, text));
  return Ok();
}

Status runShowSchedule(const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  auto text = scheduleText(Time::Now(), loaded->Cfg, loaded->Path);
  if (!text) return Fail(text.error());
  writeOut(*text);
  return Ok();
}

}  // namespace brisel::svc
