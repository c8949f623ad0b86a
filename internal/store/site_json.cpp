#include "internal/store/site_json.h"

#include <nlohmann/json.hpp>

namespace brisel::store {

Json SiteUsageToJSON(const SiteUsage& u) {
  Json j = Json::object();
  j["site"] = u.Site;
  j["activeMinutes"] = u.ActiveMinutes;
  j["blockedMinutes"] = u.BlockedMinutes;
  j["lookups"] = u.Lookups;
  j["blocked"] = u.Blocked;
  j["first"] = TimeToJSON(u.First);
  j["last"] = TimeToJSON(u.Last);
  return j;
}

Json SiteUsagesToJSON(const std::vector<SiteUsage>& sites) {
  Json a = Json::array();
  for (const SiteUsage& u : sites) a.push_back(SiteUsageToJSON(u));
  return a;
}

}  // namespace brisel::store
