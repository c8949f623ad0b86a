#include "cmd/brisel-svc/engine/hosts_feature.h"

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"

namespace brisel::svc {
namespace {

// Findings that stand unchanged are reported again every this many checks
// (about hourly); new findings are reported at the check that sees them.
constexpr int64_t kHostsReportEvery = 60;

constexpr char kRedirectsFound[] =
    "the hosts file points names at real addresses, which the Windows resolver answers before Brisel is ever "
    "asked, so no blocklist here applies to them";

}  // namespace

std::optional<hostsguard::State> HostsFeature::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

void HostsFeature::Apply() { baseline(hooks_.Settings()); }

void HostsFeature::baseline(const config::Config& c) {
  if (!c.Hosts.Watch) return;
  const std::string settings = hooks_.SettingsPath();
  if (settings.empty()) return;  // no settings folder to keep a baseline in
  const std::string at = hostsguard::SnapshotPath(settings);
  auto existing = hostsguard::LoadSnapshot(at);
  if (existing) return;
  if (!Is(existing.error(), hostsguard::ErrNoBaseline)) {
    log::Warn("the hosts file baseline is unreadable, so additions to that file cannot be reported; delete it to "
              "start again",
              {{"path", at}, {"err", existing.error()}});
    return;
  }
  auto hosts = hostsguard::Path();
  auto snap = hosts ? hostsguard::Take(*hosts) : Result<hostsguard::Snapshot>(Fail(hosts.error()));
  if (!snap) {
    log::Warn("could not read the hosts file", {{"err", snap.error()}});
    return;
  }
  if (Status st = snap->Save(at); !st) {
    log::Warn("could not record the hosts file baseline, so additions to that file cannot be reported",
              {{"path", at}, {"err", st.error()}});
    return;
  }
  log::Info("hosts file baseline recorded", {{"entries", snap->Entries.size()}, {"path", at}});
}

void HostsFeature::Watch(const Context& ctx) {
  auto path = hostsguard::Path();
  if (!path) {
    log::Error("could not locate the hosts file, so it is not being watched", {{"err", path.error()}});
    return;
  }
  if (!hooks_.Settings().Hosts.Watch) {
    log::Info("hosts file is not being watched; an entry there routes around every blocklist and would not be "
              "reported");
  }
  int64_t count = 0;
  while (ctx.Wait(every_)) {
    const config::Config c = hooks_.Settings();
    if (!c.Hosts.Watch) continue;
    check(*path, count++, c);
  }
}

void HostsFeature::check(const std::string& path, int64_t count, const config::Config& c) {
  const std::string shown = platform::ToWindowsPath(path);
  auto baseline = hostsguard::LoadSnapshot(hostsguard::SnapshotPath(hooks_.SettingsPath()));
  if (!baseline) {
    this->baseline(c);
    return;
  }
  auto st = hostsguard::Inspect(path, *baseline);
  if (!st) {
    log::Warn("could not read the hosts file", {{"path", shown}, {"err", st.error()}});
    return;
  }
  {
    std::lock_guard lock(mu_);
    state_ = *st;
  }
  if (st->Clean()) {
    reported_.clear();
    return;
  }
  const std::vector<std::string> redirects = hostsguard::Describe(st->Redirects);
  const std::vector<std::string> removed = hostsguard::Describe(st->Removed);
  // Standing findings are repeated only hourly, but a new redirect must not
  // wait for the hour to be reported.
  std::string findings = JoinStrings(redirects, ",") + "\n" + JoinStrings(removed, ",");
  const bool report = count % kHostsReportEvery == 0 || findings != reported_;
  if (report) reported_ = std::move(findings);
  if (report && !redirects.empty()) log::Error(kRedirectsFound, {{"entries", redirects}, {"path", shown}});
  if (report && !removed.empty()) {
    log::Warn("entries have been removed from the hosts file since Brisel first read it",
              {{"entries", removed}, {"path", shown}});
  }
  if (!c.Hosts.Revert || st->Redirects.empty()) return;
  if (!hooks_.Elevated()) {
    if (report) log::Warn("removing hosts file entries needs administrator rights");
    return;
  }
  auto n = hostsguard::Revert(path, st->Redirects);
  if (!n) {
    log::Error("could not remove the hosts file entries", {{"err", n.error()}});
    return;
  }
  if (*n == 0) return;
  log::Info("removed hosts file entries that routed around Brisel",
            {{"entries", *n}, {"copy_kept", platform::ToWindowsPath(hostsguard::BackupPath(path))}});
  if (Status f = hooks_.FlushNames(); !f) log::Warn("could not flush the Windows DNS cache", {{"err", f.error()}});
}

}  // namespace brisel::svc
