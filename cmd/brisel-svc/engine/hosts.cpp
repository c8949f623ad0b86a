// The hosts watch: a baseline of the hosts file beside the settings, a
// comparison with it every minute, reports of redirecting and removed
// entries, and, with hosts.revert and administrator rights, the redirects
// taken out again.
#include "cmd/brisel-svc/engine/engine.h"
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

std::optional<hostsguard::State> Engine::hostsState() const {
  std::lock_guard lock(mu_);
  return hosts_;
}

void Engine::BaselineHosts() { baselineHosts(Config()); }

void Engine::baselineHosts(const config::Config& c) {
  if (!c.Hosts.Watch) return;
  const std::string settings = state_.Path();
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

void Engine::watchHosts(const Context& ctx) {
  auto path = hostsguard::Path();
  if (!path) {
    log::Error("could not locate the hosts file, so it is not being watched", {{"err", path.error()}});
    return;
  }
  if (!Config().Hosts.Watch) {
    log::Info("hosts file is not being watched; an entry there routes around every blocklist and would not be "
              "reported");
  }
  int64_t count = 0;
  while (ctx.Wait(hostsEvery_)) {
    const config::Config c = Config();
    if (!c.Hosts.Watch) continue;
    checkHosts(*path, count++, c);
  }
}

void Engine::checkHosts(const std::string& path, int64_t count, const config::Config& c) {
  const std::string shown = platform::ToWindowsPath(path);
  auto baseline = hostsguard::LoadSnapshot(hostsguard::SnapshotPath(state_.Path()));
  if (!baseline) {
    baselineHosts(c);
    return;
  }
  auto st = hostsguard::Inspect(path, *baseline);
  if (!st) {
    log::Warn("could not read the hosts file", {{"path", shown}, {"err", st.error()}});
    return;
  }
  {
    std::lock_guard lock(mu_);
    hosts_ = *st;
  }
  if (st->Clean()) {
    hostsReported_.clear();
    return;
  }
  const std::vector<std::string> redirects = hostsguard::Describe(st->Redirects);
  const std::vector<std::string> removed = hostsguard::Describe(st->Removed);
  // Standing findings are repeated only hourly, but a new redirect must not
  // wait for the hour to be reported.
  std::string findings = JoinStrings(redirects, ",") + "\n" + JoinStrings(removed, ",");
  const bool report = count % kHostsReportEvery == 0 || findings != hostsReported_;
  if (report) hostsReported_ = std::move(findings);
  if (report && !redirects.empty()) log::Error(kRedirectsFound, {{"entries", redirects}, {"path", shown}});
  if (report && !removed.empty()) {
    log::Warn("entries have been removed from the hosts file since Brisel first read it",
              {{"entries", removed}, {"path", shown}});
  }
  if (!c.Hosts.Revert || st->Redirects.empty()) return;
  if (!Elevated()) {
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
  if (Status f = FlushNames(); !f) log::Warn("could not flush the Windows DNS cache", {{"err", f.error()}});
}

}  // namespace brisel::svc
