// The three-way merge of settings records, walked section by section.
#include "internal/config/pending.h"

namespace brisel::config {

namespace {

// Leaves compare deeply by value; an absent list is not an empty one.
template <class T>
bool sameLeaf(const T& a, const T& b) {
  return a == b;
}
template <class T>
bool sameLeaf(const NullableList<T>& a, const NullableList<T>& b) {
  return a.Absent() == b.Absent() && a == b;
}

template <class T>
void merge(T& out, const T& base, const T& current, const T& target) {
  out = sameLeaf(target, base) ? current : target;
}

// The records of the settings tree merge field by field. They are declared
// before mergeFields so that its calls find them rather than the leaf form.
void merge(Upstream& o, const Upstream& b, const Upstream& c, const Upstream& t);
void merge(Listener& o, const Listener& b, const Listener& c, const Listener& t);
void merge(Filtering& o, const Filtering& b, const Filtering& c, const Filtering& t);
void merge(SafeSearch& o, const SafeSearch& b, const SafeSearch& c, const SafeSearch& t);
void merge(Statistics& o, const Statistics& b, const Statistics& c, const Statistics& t);
void merge(Usage& o, const Usage& b, const Usage& c, const Usage& t);
void merge(SystemDNS& o, const SystemDNS& b, const SystemDNS& c, const SystemDNS& t);
void merge(Browsers& o, const Browsers& b, const Browsers& c, const Browsers& t);
void merge(Hosts& o, const Hosts& b, const Hosts& c, const Hosts& t);
void merge(Notifications& o, const Notifications& b, const Notifications& c,
           const Notifications& t);
void merge(Egress& o, const Egress& b, const Egress& c, const Egress& t);
void merge(AppBlocking& o, const AppBlocking& b, const AppBlocking& c, const AppBlocking& t);
void merge(PathBlocking& o, const PathBlocking& b, const PathBlocking& c, const PathBlocking& t);
void merge(TimeLimits& o, const TimeLimits& b, const TimeLimits& c, const TimeLimits& t);
void merge(FocusSession& o, const FocusSession& b, const FocusSession& c, const FocusSession& t);
void merge(Focus& o, const Focus& b, const Focus& c, const Focus& t);
void merge(BrowserExtensions& o, const BrowserExtensions& b, const BrowserExtensions& c,
           const BrowserExtensions& t);
void merge(BrowserLock& o, const BrowserLock& b, const BrowserLock& c, const BrowserLock& t);
void merge(PageFilter& o, const PageFilter& b, const PageFilter& c, const PageFilter& t);
void merge(WebFilter& o, const WebFilter& b, const WebFilter& c, const WebFilter& t);
void merge(Partner& o, const Partner& b, const Partner& c, const Partner& t);
void merge(PauseLimits& o, const PauseLimits& b, const PauseLimits& c, const PauseLimits& t);
void merge(Protection& o, const Protection& b, const Protection& c, const Protection& t);
void merge(RemoteAccess& o, const RemoteAccess& b, const RemoteAccess& c, const RemoteAccess& t);
void merge(Phishing& o, const Phishing& b, const Phishing& c, const Phishing& t);

// Merges the named fields of a record one by one; each field recurses into
// merge, so nested records merge field by field and everything else is a
// leaf.
template <class R, class... Fields>
void mergeFields(R& out, const R& b, const R& c, const R& t, Fields... fields) {
  (merge(out.*fields, b.*fields, c.*fields, t.*fields), ...);
}

// A field left out below would silently keep current's value, so every
// field of each section is listed.
void merge(Upstream& o, const Upstream& b, const Upstream& c, const Upstream& t) {
  mergeFields(o, b, c, t, &Upstream::Provider, &Upstream::Transport, &Upstream::Custom,
              &Upstream::Bootstrap, &Upstream::Timeout, &Upstream::NoFallback);
}
void merge(Listener& o, const Listener& b, const Listener& c, const Listener& t) {
  mergeFields(o, b, c, t, &Listener::Address, &Listener::Port, &Listener::CacheSizeBytes);
}
void merge(Filtering& o, const Filtering& b, const Filtering& c, const Filtering& t) {
  mergeFields(o, b, c, t, &Filtering::Enabled, &Filtering::Groups, &Filtering::Block,
              &Filtering::Allow, &Filtering::AllowFor, &Filtering::CustomLists,
              &Filtering::BlockMode, &Filtering::DoHGuard, &Filtering::RefreshInterval,
              &Filtering::PauseUntil);
}
void merge(SafeSearch& o, const SafeSearch& b, const SafeSearch& c, const SafeSearch& t) {
  mergeFields(o, b, c, t, &SafeSearch::Enabled, &SafeSearch::YouTube);
}
void merge(Statistics& o, const Statistics& b, const Statistics& c, const Statistics& t) {
  mergeFields(o, b, c, t, &Statistics::Enabled, &Statistics::QueryLog, &Statistics::Private,
              &Statistics::Retention, &Statistics::MaxRows);
}
void merge(Usage& o, const Usage& b, const Usage& c, const Usage& t) {
  mergeFields(o, b, c, t, &Usage::Apps, &Usage::Sites, &Usage::IdleAfter, &Usage::Keep);
}
void merge(SystemDNS& o, const SystemDNS& b, const SystemDNS& c, const SystemDNS& t) {
  mergeFields(o, b, c, t, &SystemDNS::Apply, &SystemDNS::Adapters, &SystemDNS::WatchInterval,
              &SystemDNS::HealthInterval);
}
void merge(Browsers& o, const Browsers& b, const Browsers& c, const Browsers& t) {
  mergeFields(o, b, c, t, &Browsers::LockDoH, &Browsers::BlockIncognito, &Browsers::LockProxy,
              &Browsers::BlockProxyExtensions, &Browsers::ProtectWebRTC,
              &Browsers::BlockNotifications, &Browsers::NotificationSites, &Browsers::SafeBrowsing);
}
void merge(Hosts& o, const Hosts& b, const Hosts& c, const Hosts& t) {
  mergeFields(o, b, c, t, &Hosts::Watch, &Hosts::Revert);
}
void merge(Notifications& o, const Notifications& b, const Notifications& c,
           const Notifications& t) {
  mergeFields(o, b, c, t, &Notifications::Groups, &Notifications::Enabled);
}
void merge(Egress& o, const Egress& b, const Egress& c, const Egress& t) {
  mergeFields(o, b, c, t, &Egress::Enabled, &Egress::AllowLAN, &Egress::Allow, &Egress::BlockDoT,
              &Egress::BlockKnownDoH);
}
void merge(AppBlocking& o, const AppBlocking& b, const AppBlocking& c, const AppBlocking& t) {
  mergeFields(o, b, c, t, &AppBlocking::Enabled, &AppBlocking::Rules,
              &AppBlocking::ConfirmRecoveryTools);
}
void merge(PathBlocking& o, const PathBlocking& b, const PathBlocking& c, const PathBlocking& t) {
  mergeFields(o, b, c, t, &PathBlocking::Enabled, &PathBlocking::Rules);
}
void merge(TimeLimits& o, const TimeLimits& b, const TimeLimits& c, const TimeLimits& t) {
  mergeFields(o, b, c, t, &TimeLimits::Enabled, &TimeLimits::Rules);
}
void merge(FocusSession& o, const FocusSession& b, const FocusSession& c, const FocusSession& t) {
  mergeFields(o, b, c, t, &FocusSession::Started, &FocusSession::Work, &FocusSession::Break,
              &FocusSession::LongBreak, &FocusSession::Rounds, &FocusSession::Groups,
              &FocusSession::Ended);
}
void merge(Focus& o, const Focus& b, const Focus& c, const Focus& t) {
  mergeFields(o, b, c, t, &Focus::Groups, &Focus::Session);
}
void merge(BrowserExtensions& o, const BrowserExtensions& b, const BrowserExtensions& c,
           const BrowserExtensions& t) {
  mergeFields(o, b, c, t, &BrowserExtensions::Enabled, &BrowserExtensions::Rules,
              &BrowserExtensions::WatchInterval);
}
void merge(BrowserLock& o, const BrowserLock& b, const BrowserLock& c, const BrowserLock& t) {
  mergeFields(o, b, c, t, &BrowserLock::Enabled, &BrowserLock::Allow, &BrowserLock::SweepInterval);
}
void merge(PageFilter& o, const PageFilter& b, const PageFilter& c, const PageFilter& t) {
  mergeFields(o, b, c, t, &PageFilter::Enabled);
}
void merge(WebFilter& o, const WebFilter& b, const WebFilter& c, const WebFilter& t) {
  mergeFields(o, b, c, t, &WebFilter::FilterYouTube, &WebFilter::Enabled, &WebFilter::Addr,
              &WebFilter::BlockQUIC, &WebFilter::StripTrackingParams, &WebFilter::Noise,
              &WebFilter::NoiseExcept);
}
void merge(Partner& o, const Partner& b, const Partner& c, const Partner& t) {
  mergeFields(o, b, c, t, &Partner::Name, &Partner::Key, &Partner::Added);
}
void merge(PauseLimits& o, const PauseLimits& b, const PauseLimits& c, const PauseLimits& t) {
  mergeFields(o, b, c, t, &PauseLimits::PerDay, &PauseLimits::MaxMinutes);
}
void merge(Protection& o, const Protection& b, const Protection& c, const Protection& t) {
  mergeFields(o, b, c, t, &Protection::PasswordHash, &Protection::LockService,
              &Protection::UnblockDelay, &Protection::Partner, &Protection::HardMomentUntil,
              &Protection::Pauses);
}
void merge(RemoteAccess& o, const RemoteAccess& b, const RemoteAccess& c, const RemoteAccess& t) {
  mergeFields(o, b, c, t, &RemoteAccess::Block, &RemoteAccess::Allow);
}
void merge(Phishing& o, const Phishing& b, const Phishing& c, const Phishing& t) {
  mergeFields(o, b, c, t, &Phishing::BlockLookalikes, &Phishing::WarnLogins,
              &Phishing::StopScamPages, &Phishing::WarnNewSites, &Phishing::NewSiteDays,
              &Phishing::Sites, &Phishing::AllowPastedCommands, &Phishing::AllowRebinding);
}

}  // namespace

Config Merge(const Config& base, const Config& current, const Config& target) {
  Config out = current;
  mergeFields(out, base, current, target, &Config::Version, &Config::Upstream, &Config::Listener,
              &Config::Filtering, &Config::SafeSearch, &Config::Schedules, &Config::Plans,
              &Config::Statistics, &Config::Usage, &Config::SystemDNS, &Config::Browsers,
              &Config::Hosts, &Config::Notify, &Config::Egress, &Config::Apps, &Config::Paths,
              &Config::Limits, &Config::Focus, &Config::Extensions, &Config::Lock,
              &Config::PageFilter, &Config::WebFilter, &Config::Protection, &Config::RemoteAccess,
              &Config::Phishing, &Config::SetupAt);
  return out;
}

}  // namespace brisel::config
