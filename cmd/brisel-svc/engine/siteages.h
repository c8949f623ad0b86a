// New-site ages: the engine's answer to the web filter's question whether a
// site's domain was registered recently. One domain-age checker lives as
// long as the engine (it keeps its answers in the web-filter folder); each
// settings state wraps it with its window of days. -site-age asks the same
// question for sites given on the command line.
// Thread safety: a YoungSites is immutable and shared by the filter's
// request threads; NewSitesFeature is safe for concurrent use (the wrapper
// in force is swapped atomically, the checker made once); runSiteAge runs
// alone on the command's thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/domainage/domainage.h"
#include "internal/webproxy/proxy.h"

namespace brisel::svc {

// A site is young when registered less than `within` ago (strictly); its
// registration time is given either way.
class YoungSites final : public webproxy::SiteAges {
 public:
  YoungSites(std::shared_ptr<domainage::Checker> ages, Duration within, std::function<Time()> now = {})
      : ages_(std::move(ages)), within_(within), now_(std::move(now)) {}
  webproxy::SiteAge Young(const Context& ctx, std::string_view host) const override;
  Duration within() const { return within_; }

 private:
  std::shared_ptr<domainage::Checker> ages_;
  Duration within_;
  std::function<Time()> now_;
};

// The new-site warning as one feature of the engine: the checker, made on
// the first need and kept while the engine runs, and the wrapper in force.
class NewSitesFeature {
 public:
  // o outlives the object; now is the loops' clock.
  NewSitesFeature(const RunOpts& o, std::function<Time()> now) : o_(o), now_(std::move(now)) {}
  NewSitesFeature(const NewSitesFeature&) = delete;
  NewSitesFeature& operator=(const NewSitesFeature&) = delete;

  // The wrapper for the enforced view, or none while the warning is off.
  void Set(const config::Config& enforced);
  // The wrapper in force; a wrapper handed out stays usable.
  std::shared_ptr<const webproxy::SiteAges> Current() const { return current_.load(); }

 private:
  const RunOpts& o_;
  const std::function<Time()> now_;
  std::once_flag once_;
  std::shared_ptr<domainage::Checker> ages_;  // set once, under once_
  std::atomic<std::shared_ptr<const YoungSites>> current_;
};

// A checker as the engine makes it: its caches in folder (empty: memory
// only), a 15-second HTTPS client and IANA's bootstrap file.
std::shared_ptr<domainage::Checker> newAgeChecker(const std::string& folder);

// The body of -site-age: a table of each site's registrable domain,
// registration day and age in whole days, asked through checker (20 s a
// site). Writes the table into *out.
[[nodiscard]] Status runSiteAge(const Context& ctx, const RunOpts& o, domainage::Checker& checker,
                                std::string* out, std::function<Time()> now = {});

}  // namespace brisel::svc
