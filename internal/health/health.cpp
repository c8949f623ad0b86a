// The report as a whole: the four groups in order, the counts and the
// summary sentence, the text helpers the checks share, and the JSON forms.
#include "internal/health/health.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/health/checks.h"
#include "internal/platform/token.h"

namespace brisel::health {

std::string healthSummary(int gaps, int unknowns) {
  if (gaps == 1) return "One protection is configured but not in force.";
  if (gaps > 1) return fmt::format("{} protections are configured but not in force.", gaps);
  if (unknowns == 1) return "Everything that could be checked is in force. One check could not be completed \u2014 see below.";
  if (unknowns > 1) {
    return fmt::format("Everything that could be checked is in force. {} checks could not be completed \u2014 see below.",
                       unknowns);
  }
  return "Everything configured is in force.";
}

std::string commaList(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string shortList(const std::vector<std::string>& names) {
  if (names.size() <= 3) return commaList(names);
  return commaList({names.begin(), names.begin() + 3}) + fmt::format(" and {} more", names.size() - 3);
}

std::vector<std::string> shortNames(const std::vector<std::string>& names) {
  auto dropEnd = [](std::string& s, std::string_view end) {
    if (s.ends_with(end)) s.resize(s.size() - end.size());
  };
  std::vector<std::string> out;
  for (std::string n : names) {
    dropEnd(n, " extension permissions");
    dropEnd(n, " private browsing");
    dropEnd(n, " proxy");
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
  }
  return out;
}

std::string joinAnd(const std::vector<std::string>& names) {
  if (names.size() <= 1) return commaList(names);
  return commaList({names.begin(), names.end() - 1}) + " and " + names.back();
}

Health GetHealth(const uiapi::API& api, const Context& ctx) {
  Health h;
  config::Config stored = config::Default();
  if (auto s = api.Settings()) {
    stored = std::move(*s);
  } else {
    h.Items.push_back({std::string(kSettingsGroup), "Settings file", std::string(kUnknown),
                       fmt::format("could not be read: {}", s.error()),
                       "Nothing below can be trusted until this is readable.", ""});
  }
  h.CheckedAt = api.now();
  h.Elevated = platform::IsElevated();
  const uiapi::ServiceInfo service = uiapi::API::GetService();
  h.Settling = service.State == "starting";
  const config::Config in_force = config::Enforced(stored, h.CheckedAt);
  auto append = [&h](std::vector<HealthItem> items) {
    for (HealthItem& i : items) h.Items.push_back(std::move(i));
  };
  append(resolverHealth(api, ctx, stored, service, h.CheckedAt));
  const AppBlocks found = readAppBlocks(ctx, stored, in_force);
  append(browserHealth(api, in_force, found));
  append(machineHealth(api, ctx, stored, in_force, found));
  append(settingsHealth(api, stored));
  for (const HealthItem& i : h.Items) {
    h.Gaps += i.State == kGap;
    h.Unknowns += i.State == kUnknown;
  }
  h.Summary = healthSummary(h.Gaps, h.Unknowns);
  return h;
}

void to_json(Json& j, const HealthItem& i) {
  j = Json{{"group", i.Group}, {"name", i.Name}, {"state", i.State}, {"detail", i.Detail}};
  if (!i.Fix.empty()) j["fix"] = i.Fix;
  if (!i.Go.empty()) j["go"] = i.Go;
}

void to_json(Json& j, const Health& h) {
  j = Json{{"checkedAt", h.CheckedAt.RFC3339()}, {"items", Json(h.Items)}, {"gaps", h.Gaps},
           {"unknowns", h.Unknowns}, {"summary", h.Summary}, {"elevated", h.Elevated}, {"settling", h.Settling}};
}

void to_json(Json& j, const RemoteTool& t) { j = Json{{"id", t.ID}, {"name", t.Name}}; }

}  // namespace brisel::health
