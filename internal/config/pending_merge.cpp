// The three-way merges of settings records, walked section by section: Merge
// with every list a whole leaf, MergeEntries with lists merged entry by entry.
#include <algorithm>

#include "internal/config/pending.h"
#include "internal/config/weaken_internal.h"

namespace brisel::config {

namespace {

// How a walk treats lists: as whole leaves, or entry by entry.
enum class Lists { Whole, ByEntry };

// Leaves compare deeply by value; an absent list is not an empty one.
template <class T>
bool sameLeaf(const T& a, const T& b) {
  return a == b;
}
template <class T>
bool sameLeaf(const NullableList<T>& a, const NullableList<T>& b) {
  return a.Absent() == b.Absent() && a == b;
}

// Which entries of two versions of a list are the same entry, perhaps
// edited: the key the rest of the package matches them by. Entries without
// a key (texts, windows) are the same only when equal.
template <class T>
bool sameEntry(const T& a, const T& b) {
  return a == b;
}
bool sameEntry(const TimedAllow& a, const TimedAllow& b) { return a.Site == b.Site; }
bool sameEntry(const CustomList& a, const CustomList& b) {
  return weakening::foldEqual(a.Source, b.Source);
}
bool sameEntry(const ScheduleEntry& a, const ScheduleEntry& b) { return a.Group == b.Group; }
bool sameEntry(const Plan& a, const Plan& b) { return a.ID == b.ID; }
bool sameEntry(const apprules::Rule& a, const apprules::Rule& b) {
  return apprules::ruleName(a) == apprules::ruleName(b);
}
bool sameEntry(const pathrules::Rule& a, const pathrules::Rule& b) {
  return pathrules::eq(a.Path, b.Path);
}
bool sameEntry(const TimeLimit& a, const TimeLimit& b) { return a.Key() == b.Key(); }
bool sameEntry(const extrules::Rule& a, const extrules::Rule& b) { return a.ID == b.ID; }

// The records of the settings tree merge field by field. They are declared
// before the templates below so that their calls find them rather than the
// leaf form. The records inside lists (a plan, a rule...) are only walked
// when lists merge entry by entry; otherwise their list is one leaf.
void merge(Lists m, Upstream& o, const Upstream& b, const Upstream& c, const Upstream& t);
void merge(Lists m, Listener& o, const Listener& b, const Listener& c, const Listener& t);
void merge(Lists m, Filtering& o, const Filtering& b, const Filtering& c, const Filtering& t);
void merge(Lists m, SafeSearch& o, const SafeSearch& b, const SafeSearch& c, const SafeSearch& t);
void merge(Lists m, Statistics& o, const Statistics& b, const Statistics& c, const Statistics& t);
void merge(Lists m, Usage& o, const Usage& b, const Usage& c, const Usage& t);
void merge(Lists m, SystemDNS& o, const SystemDNS& b, const SystemDNS& c, const SystemDNS& t);
void merge(Lists m, Browsers& o, const Browsers& b, const Browsers& c, const Browsers& t);
void merge(Lists m, Hosts& o, const Hosts& b, const Hosts& c, const Hosts& t);
void merge(Lists m, Notifications& o, const Notifications& b, const Notifications& c,
           const Notifications& t);
void merge(Lists m, Egress& o, const Egress& b, const Egress& c, const Egress& t);
void merge(Lists m, AppBlocking& o, const AppBlocking& b, const AppBlocking& c,
           const AppBlocking& t);
void merge(Lists m, PathBlocking& o, const PathBlocking& b, const PathBlocking& c,
           const PathBlocking& t);
void merge(Lists m, TimeLimits& o, const TimeLimits& b, const TimeLimits& c, const TimeLimits& t);
void merge(Lists m, FocusSession& o, const FocusSession& b, const FocusSession& c,
           const FocusSession& t);
void merge(Lists m, Focus& o, const Focus& b, const Focus& c, const Focus& t);
void merge(Lists m, BrowserExtensions& o, const BrowserExtensions& b, const BrowserExtensions& c,
           const BrowserExtensions& t);
void merge(Lists m, BrowserLock& o, const BrowserLock& b, const BrowserLock& c,
           const BrowserLock& t);
void merge(Lists m, PageFilter& o, const PageFilter& b, const PageFilter& c, const PageFilter& t);
void merge(Lists m, WebFilter& o, const WebFilter& b, const WebFilter& c, const WebFilter& t);
void merge(Lists m, Partner& o, const Partner& b, const Partner& c, const Partner& t);
void merge(Lists m, PauseLimits& o, const PauseLimits& b, const PauseLimits& c,
           const PauseLimits& t);
void merge(Lists m, Protection& o, const Protection& b, const Protection& c, const Protection& t);
void merge(Lists m, RemoteAccess& o, const RemoteAccess& b, const RemoteAccess& c,
           const RemoteAccess& t);
void merge(Lists m, FakeSite& o, const FakeSite& b, const FakeSite& c, const FakeSite& t);
void merge(Lists m, TimedAllow& o, const TimedAllow& b, const TimedAllow& c, const TimedAllow& t);
void merge(Lists m, CustomList& o, const CustomList& b, const CustomList& c, const CustomList& t);
void merge(Lists m, ScheduleEntry& o, const ScheduleEntry& b, const ScheduleEntry& c,
           const ScheduleEntry& t);
void merge(Lists m, Plan& o, const Plan& b, const Plan& c, const Plan& t);
void merge(Lists m, apprules::Rule& o, const apprules::Rule& b, const apprules::Rule& c,
           const apprules::Rule& t);
void merge(Lists m, pathrules::Rule& o, const pathrules::Rule& b, const pathrules::Rule& c,
           const pathrules::Rule& t);
void merge(Lists m, TimeLimit& o, const TimeLimit& b, const TimeLimit& c, const TimeLimit& t);
void merge(Lists m, extrules::Rule& o, const extrules::Rule& b, const extrules::Rule& c,
           const extrules::Rule& t);

// A leaf: target's value when target changed it, else current's.
template <class T>
void merge(Lists, T& out, const T& base, const T& current, const T& target) {
  out = sameLeaf(target, base) ? current : target;
}

template <class T>
const T* findEntry(const std::vector<T>& list, const T& e) {
  auto it = std::find_if(list.begin(), list.end(), [&](const T& x) { return sameEntry(x, e); });
  return it == list.end() ? nullptr : &*it;
}

// current's entries in their order, less those target removed from base,
// with those target edited merged field by field, then the entries target
// added that current does not hold yet. An entry current dropped since base
// stays dropped, even when target edited it.
template <class T>
std::vector<T> mergeEntries(const std::vector<T>& base, const std::vector<T>& current,
                            const std::vector<T>& target) {
  std::vector<T> out;
  for (const T& e : current) {
    const T* before = findEntry(base, e);
    const T* after = findEntry(target, e);
    if (before != nullptr && after == nullptr) continue;
    if (before == nullptr || after == nullptr || *before == *after) {
      out.push_back(e);
      continue;
    }
    T edited = e;
    merge(Lists::ByEntry, edited, *before, e, *after);
    out.push_back(std::move(edited));
  }
  for (const T& e : target) {
    if (findEntry(base, e) == nullptr && findEntry(out, e) == nullptr) out.push_back(e);
  }
  return out;
}

// A list nobody else changed since base is target's as it stands: merged
// entry by entry, an edited entry without a key (a plan's time window) would
// read as removed and added again, and move to the end.
template <class T>
void merge(Lists m, std::vector<T>& out, const std::vector<T>& base,
           const std::vector<T>& current, const std::vector<T>& target) {
  if (m == Lists::Whole || sameLeaf(target, base) || sameLeaf(current, base)) {
    out = sameLeaf(target, base) ? current : target;
    return;
  }
  out = mergeEntries(base, current, target);
}

// An empty result is absent when target made the list absent, or when
// target left that alone and current's list is absent.
template <class T>
void merge(Lists m, NullableList<T>& out, const NullableList<T>& base,
           const NullableList<T>& current, const NullableList<T>& target) {
  if (m == Lists::Whole || sameLeaf(target, base) || sameLeaf(current, base)) {
    out = sameLeaf(target, base) ? current : target;
    return;
  }
  std::vector<T> entries = mergeEntries<T>(base, current, target);
  const bool absent = base.Absent() != target.Absent() ? target.Absent() : current.Absent();
  if (entries.empty() && absent) {
    out = NullableList<T>();
  } else {
    out = NullableList<T>(std::move(entries));
  }
}

// A list whose emptiness means "the usual set" (built-in focus groups, the
// usual notice groups, the provider's bootstrap) has no entries to merge
// when any side is empty: it is then a whole leaf.
void mergeUsualWhenEmpty(Lists m, std::vector<std::string>& out,
                         const std::vector<std::string>& b, const std::vector<std::string>& c,
                         const std::vector<std::string>& t) {
  if (b.empty() || c.empty() || t.empty()) m = Lists::Whole;
  merge(m, out, b, c, t);
}

// Merges the named fields of a record one by one; each field recurses into
// merge, so nested records merge field by field and everything else is a
// leaf or a list.
template <class R, class... Fields>
void mergeFields(Lists m, R& out, const R& b, const R& c, const R& t, Fields... fields) {
  (merge(m, out.*fields, b.*fields, c.*fields, t.*fields), ...);
}

// A field left out below would silently keep current's value, so every
// field of each record is listed.
void merge(Lists m, Upstream& o, const Upstream& b, const Upstream& c, const Upstream& t) {
  mergeFields(m, o, b, c, t, &Upstream::Provider, &Upstream::Transport, &Upstream::Custom,
              &Upstream::Timeout, &Upstream::NoFallback);
  mergeUsualWhenEmpty(m, o.Bootstrap, b.Bootstrap, c.Bootstrap, t.Bootstrap);
}
void merge(Lists m, Listener& o, const Listener& b, const Listener& c, const Listener& t) {
  mergeFields(m, o, b, c, t, &Listener::Address, &Listener::Port, &Listener::CacheSizeBytes);
}
void merge(Lists m, Filtering& o, const Filtering& b, const Filtering& c, const Filtering& t) {
  mergeFields(m, o, b, c, t, &Filtering::Enabled, &Filtering::Groups, &Filtering::Block,
              &Filtering::Allow, &Filtering::AllowFor, &Filtering::CustomLists,
              &Filtering::BlockMode, &Filtering::DoHGuard, &Filtering::RefreshInterval,
              &Filtering::PauseUntil);
}
void merge(Lists m, SafeSearch& o, const SafeSearch& b, const SafeSearch& c, const SafeSearch& t) {
  mergeFields(m, o, b, c, t, &SafeSearch::Enabled, &SafeSearch::YouTube);
}
void merge(Lists m, Statistics& o, const Statistics& b, const Statistics& c, const Statistics& t) {
  mergeFields(m, o, b, c, t, &Statistics::Enabled, &Statistics::QueryLog, &Statistics::Private,
              &Statistics::Retention, &Statistics::MaxRows);
}
void merge(Lists m, Usage& o, const Usage& b, const Usage& c, const Usage& t) {
  mergeFields(m, o, b, c, t, &Usage::Apps, &Usage::Sites, &Usage::IdleAfter, &Usage::Keep);
}
void merge(Lists m, SystemDNS& o, const SystemDNS& b, const SystemDNS& c, const SystemDNS& t) {
  mergeFields(m, o, b, c, t, &SystemDNS::Apply, &SystemDNS::Adapters, &SystemDNS::WatchInterval,
              &SystemDNS::HealthInterval);
  // No adapters means every adapter, the widest takeover: when target or a
  // current edit widened the list to every adapter, it stays so rather than
  // being narrowed to whatever entries are left.
  const bool widened = t.Adapters.empty() || (c.Adapters.empty() && !b.Adapters.empty());
  if (m == Lists::ByEntry && !sameLeaf(t.Adapters, b.Adapters) && widened) o.Adapters.clear();
}
void merge(Lists m, Browsers& o, const Browsers& b, const Browsers& c, const Browsers& t) {
  mergeFields(m, o, b, c, t, &Browsers::LockDoH, &Browsers::BlockIncognito, &Browsers::LockProxy,
              &Browsers::BlockProxyExtensions, &Browsers::ProtectWebRTC,
              &Browsers::BlockNotifications, &Browsers::NotificationSites, &Browsers::SafeBrowsing);
}
void merge(Lists m, Hosts& o, const Hosts& b, const Hosts& c, const Hosts& t) {
  mergeFields(m, o, b, c, t, &Hosts::Watch, &Hosts::Revert);
}
void merge(Lists m, Notifications& o, const Notifications& b, const Notifications& c,
           const Notifications& t) {
  mergeFields(m, o, b, c, t, &Notifications::Enabled);
  mergeUsualWhenEmpty(m, o.Groups, b.Groups, c.Groups, t.Groups);
}
void merge(Lists m, Egress& o, const Egress& b, const Egress& c, const Egress& t) {
  mergeFields(m, o, b, c, t, &Egress::Enabled, &Egress::AllowLAN, &Egress::Allow,
              &Egress::BlockDoT, &Egress::BlockKnownDoH);
}
void merge(Lists m, AppBlocking& o, const AppBlocking& b, const AppBlocking& c,
           const AppBlocking& t) {
  mergeFields(m, o, b, c, t, &AppBlocking::Enabled, &AppBlocking::Rules,
              &AppBlocking::ConfirmRecoveryTools);
}
void merge(Lists m, PathBlocking& o, const PathBlocking& b, const PathBlocking& c,
           const PathBlocking& t) {
  mergeFields(m, o, b, c, t, &PathBlocking::Enabled, &PathBlocking::Rules);
}
void merge(Lists m, TimeLimits& o, const TimeLimits& b, const TimeLimits& c, const TimeLimits& t) {
  mergeFields(m, o, b, c, t, &TimeLimits::Enabled, &TimeLimits::Rules);
}
void merge(Lists m, FocusSession& o, const FocusSession& b, const FocusSession& c,
           const FocusSession& t) {
  mergeFields(m, o, b, c, t, &FocusSession::Started, &FocusSession::Work, &FocusSession::Break,
              &FocusSession::LongBreak, &FocusSession::Rounds, &FocusSession::Groups,
              &FocusSession::Ended);
}
void merge(Lists m, Focus& o, const Focus& b, const Focus& c, const Focus& t) {
  mergeFields(m, o, b, c, t, &Focus::Session);
  mergeUsualWhenEmpty(m, o.Groups, b.Groups, c.Groups, t.Groups);
}
void merge(Lists m, BrowserExtensions& o, const BrowserExtensions& b, const BrowserExtensions& c,
           const BrowserExtensions& t) {
  mergeFields(m, o, b, c, t, &BrowserExtensions::Enabled, &BrowserExtensions::Rules,
              &BrowserExtensions::WatchInterval);
}
void merge(Lists m, BrowserLock& o, const BrowserLock& b, const BrowserLock& c,
           const BrowserLock& t) {
  mergeFields(m, o, b, c, t, &BrowserLock::Enabled, &BrowserLock::Allow,
              &BrowserLock::SweepInterval);
}
void merge(Lists m, PageFilter& o, const PageFilter& b, const PageFilter& c, const PageFilter& t) {
  mergeFields(m, o, b, c, t, &PageFilter::Enabled);
}
void merge(Lists m, WebFilter& o, const WebFilter& b, const WebFilter& c, const WebFilter& t) {
  mergeFields(m, o, b, c, t, &WebFilter::FilterYouTube, &WebFilter::Enabled, &WebFilter::Addr,
              &WebFilter::BlockQUIC, &WebFilter::StripTrackingParams, &WebFilter::Noise,
              &WebFilter::NoiseExcept);
}
void merge(Lists m, Partner& o, const Partner& b, const Partner& c, const Partner& t) {
  mergeFields(m, o, b, c, t, &Partner::Name, &Partner::Key, &Partner::Added);
}
void merge(Lists m, PauseLimits& o, const PauseLimits& b, const PauseLimits& c,
           const PauseLimits& t) {
  mergeFields(m, o, b, c, t, &PauseLimits::PerDay, &PauseLimits::MaxMinutes);
}
void merge(Lists m, Protection& o, const Protection& b, const Protection& c, const Protection& t) {
  mergeFields(m, o, b, c, t, &Protection::PasswordHash, &Protection::LockService,
              &Protection::UnblockDelay, &Protection::Partner, &Protection::HardMomentUntil,
              &Protection::Pauses);
}
void merge(Lists m, RemoteAccess& o, const RemoteAccess& b, const RemoteAccess& c,
           const RemoteAccess& t) {
  mergeFields(m, o, b, c, t, &RemoteAccess::Block, &RemoteAccess::Allow);
}
void merge(Lists m, FakeSite& o, const FakeSite& b, const FakeSite& c, const FakeSite& t) {
  mergeFields(m, o, b, c, t, &FakeSite::BlockLookalikes, &FakeSite::WarnLogins,
              &FakeSite::StopScamPages, &FakeSite::WarnNewSites, &FakeSite::NewSiteDays,
              &FakeSite::Sites, &FakeSite::AllowPastedCommands, &FakeSite::AllowRebinding);
}

// The entries of lists, walked when an entry was edited on both sides.
void merge(Lists m, TimedAllow& o, const TimedAllow& b, const TimedAllow& c, const TimedAllow& t) {
  mergeFields(m, o, b, c, t, &TimedAllow::Site, &TimedAllow::Until);
}
void merge(Lists m, CustomList& o, const CustomList& b, const CustomList& c, const CustomList& t) {
  mergeFields(m, o, b, c, t, &CustomList::Source, &CustomList::Format, &CustomList::Name);
}
void merge(Lists m, ScheduleEntry& o, const ScheduleEntry& b, const ScheduleEntry& c,
           const ScheduleEntry& t) {
  mergeFields(m, o, b, c, t, &ScheduleEntry::Group, &ScheduleEntry::Mode, &ScheduleEntry::Windows,
              &ScheduleEntry::Spans);
}
void merge(Lists m, Plan& o, const Plan& b, const Plan& c, const Plan& t) {
  mergeFields(m, o, b, c, t, &Plan::ID, &Plan::Name, &Plan::On, &Plan::Groups, &Plan::Sites,
              &Plan::Apps, &Plan::When, &Plan::Windows);
}
void merge(Lists m, apprules::Rule& o, const apprules::Rule& b, const apprules::Rule& c,
           const apprules::Rule& t) {
  mergeFields(m, o, b, c, t, &apprules::Rule::Path, &apprules::Rule::Exe, &apprules::Rule::Label);
  // No methods means network only. Spelt out, a network block that both
  // sides keep is not lost when one side names it and the other does not.
  auto spelt = [](const apprules::Rule& r) {
    return r.Methods.empty() ? std::vector<apprules::Method>{std::string(apprules::kNetwork)}
                             : r.Methods;
  };
  std::vector<apprules::Method> methods;
  merge(m, methods, spelt(b), spelt(c), spelt(t));
  if (methods == spelt(c)) {
    o.Methods = c.Methods;
  } else if (methods == spelt(t)) {
    o.Methods = t.Methods;
  } else {
    o.Methods = std::move(methods);
  }
}
void merge(Lists m, pathrules::Rule& o, const pathrules::Rule& b, const pathrules::Rule& c,
           const pathrules::Rule& t) {
  mergeFields(m, o, b, c, t, &pathrules::Rule::Path, &pathrules::Rule::Audience,
              &pathrules::Rule::Label);
}
void merge(Lists m, TimeLimit& o, const TimeLimit& b, const TimeLimit& c, const TimeLimit& t) {
  mergeFields(m, o, b, c, t, &TimeLimit::Exe, &TimeLimit::Site, &TimeLimit::Label,
              &TimeLimit::Path, &TimeLimit::Weekdays, &TimeLimit::Weekend);
}
void merge(Lists m, extrules::Rule& o, const extrules::Rule& b, const extrules::Rule& c,
           const extrules::Rule& t) {
  mergeFields(m, o, b, c, t, &extrules::Rule::ID, &extrules::Rule::InstallURL);
}

Config mergeConfig(Lists m, const Config& base, const Config& current, const Config& target) {
  Config out = current;
  mergeFields(m, out, base, current, target, &Config::Version, &Config::Upstream,
              &Config::Listener, &Config::Filtering, &Config::SafeSearch, &Config::Schedules,
              &Config::Plans, &Config::Statistics, &Config::Usage, &Config::SystemDNS,
              &Config::Browsers, &Config::Hosts, &Config::Notify, &Config::Egress, &Config::Apps,
              &Config::Paths, &Config::Limits, &Config::Focus, &Config::Extensions,
              &Config::Lock, &Config::PageFilter, &Config::WebFilter, &Config::Protection,
              &Config::RemoteAccess, &Config::FakeSite, &Config::SetupAt);
  return out;
}

}  // namespace

Config Merge(const Config& base, const Config& current, const Config& target) {
  return mergeConfig(Lists::Whole, base, current, target);
}

Config MergeEntries(const Config& base, const Config& current, const Config& target) {
  return mergeConfig(Lists::ByEntry, base, current, target);
}

}  // namespace brisel::config
