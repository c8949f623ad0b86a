#include "cmd/brisel-svc/engine/siteages.h"

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/base/text.h"

namespace brisel::svc {

webproxy::SiteAge YoungSites::Young(const Context& ctx, std::string_view host) const {
  std::optional<Time> at = ages_->Registered(ctx, host);
  if (!at) return {};
  const Time now = now_ ? now_() : Time::Now();
  return {*at, now - *at < within_};
}

std::shared_ptr<domainage::Checker> newAgeChecker(const std::string& folder) {
  return std::make_shared<domainage::Checker>(folder, std::make_shared<domainage::HttpClient>());
}

void NewSitesFeature::Set(const config::Config& enforced) {
  if (!enforced.FakeSite.WarnNewSites) {
    current_.store(nullptr);
    return;
  }
  std::call_once(once_, [this] {
    std::string folder;
    if (auto dir = webFilterDir(o_); dir) {
      folder = *dir;
    } else {
      log::Warn("site ages will not be kept between restarts", {{"err", dir.error()}});
    }
    ages_ = newAgeChecker(folder);
  });
  current_.store(std::make_shared<const YoungSites>(ages_, enforced.FakeSite.NewSiteAge(), now_));
}

Status runSiteAge(const Context& ctx, const RunOpts& o, domainage::Checker& checker, std::string* out,
                  std::function<Time()> now) {
  TableWriter table(2);
  table.Row("SITE\tDOMAIN\tREGISTERED\tDAYS OLD");
  for (const std::string& site : splitList(o.siteAge)) {
    std::optional<std::string> domain = domainage::Domain(site);
    if (!domain) {
      table.Row({site, "-", "-", "-"});
      continue;
    }
    std::optional<Time> at = checker.Registered(Context::WithTimeout(ctx, Second * 20), site);
    if (!at) {
      table.Row({site, *domain, "not published", "-"});
      continue;
    }
    const Duration age = (now ? now() : Time::Now()) - *at;
    const CivilTime day = at->UTCCivil();
    table.Row({site, *domain, fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day),
               std::to_string(age.Nanoseconds() / Hour.Nanoseconds() / 24)});
  }
  *out = table.String();
  return Ok();
}

}  // namespace brisel::svc
