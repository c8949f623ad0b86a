// The block manager's Apply, RestoreAll and Inspect.
#include "internal/appblock/manager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "internal/base/file.h"
#include "internal/base/log.h"

namespace brisel::appblock {
namespace {

bool inList(const std::vector<std::string>& v, std::string_view s) { return std::ranges::find(v, s) != v.end(); }

void addOnce(std::vector<std::string>* v, const std::string& s) {
  if (!s.empty() && !inList(*v, s)) v->push_back(s);
}

Snapshot wantedOf(const std::vector<apprules::Rule>& rules) {
  Snapshot s;
  s.AppliedAt = Time::Now();
  for (const apprules::Rule& r : rules) {
    if (r.Has(apprules::kNetwork)) addOnce(&s.Network, apprules::ruleName(r));
    if (r.Has(apprules::kLaunch)) addOnce(&s.Launch, apprules::ruleName(r));
  }
  return s;
}

// The previous and the wanted snapshot together, each name once.
Snapshot unionOf(const Snapshot& prev, const Snapshot& wanted) {
  Snapshot u;
  u.AppliedAt = wanted.AppliedAt;
  for (const auto* s : {&prev, &wanted}) {
    for (const std::string& n : s->Network) addOnce(&u.Network, n);
    for (const std::string& n : s->Launch) addOnce(&u.Launch, n);
  }
  u.Prior = prev.Prior;
  return u;
}

}  // namespace

Manager::Manager(std::string notifier, std::string snapshot_path)
    : notifier_(std::move(notifier)), snapshotPath_(std::move(snapshot_path)) {}

Result<Inspection> Manager::Inspect(const Context& ctx) const {
  Inspection in;
  auto net = ListRules(ctx);
  if (!net) return Fail(net.error());
  in.Network = std::move(*net);
  auto launch = ListLaunchBlocks();
  if (!launch) return Fail(launch.error());
  in.Launch = std::move(*launch);
  return in;
}

Status Manager::Apply(const Context& ctx, const std::vector<apprules::Rule>& owned, bool confirm,
                      const std::vector<apprules::Rule>& built, std::vector<Skipped>* skipped) const {
  std::vector<apprules::Rule> rules;
  for (const apprules::Rule& r : owned) {
    if (Status st = apprules::Check(r, confirm); !st) return st;
    rules.push_back(r);
  }
  for (const apprules::Rule& r : built) {
    if (Status st = apprules::Check(r, confirm); !st) {
      if (skipped) skipped->push_back(Skipped{r, st.error()});
      continue;
    }
    rules.push_back(r);
  }
  Snapshot wanted = wantedOf(rules);
  auto lock = lockSnapshot();
  if (!lock) return Fail(lock.error());
  Snapshot prev = LoadSnapshot().value_or(Snapshot{});
  prev.Prior = trustedPriors(prev);
  Snapshot ahead = unionOf(prev, wanted);
  // What a launch entry held before Brisel's first block on it is recorded
  // before anything changes; an entry already Brisel's keeps its record.
  for (const std::string& exe : wanted.Launch) {
    if (ahead.PriorOf(exe)) continue;
    auto entry = ReadLaunchEntry(exe);
    if (!entry) return Fail(entry.error());
    if (!entry->Ours) ahead.Prior.push_back(entry->Prior);
  }
  if (Status st = save(ahead); !st) return st;
  auto found = Inspect(ctx);
  if (!found) return Fail(found.error());
  if (Status st = removeStale(ctx, *found, wanted, ahead); !st) return st;
  if (Status st = place(ctx, rules); !st) return st;
  for (const LaunchPrior& p : ahead.Prior) {
    if (inList(wanted.Launch, p.Exe)) wanted.Prior.push_back(p);
  }
  return save(wanted);
}

Status Manager::removeStale(const Context& ctx, const Inspection& found, const Snapshot& wanted,
                            const Snapshot& written) const {
  for (const std::string& exe : found.Network) {
    if (inList(wanted.Network, exe)) continue;
    if (Status st = UnblockNetwork(ctx, exe); !st) return st;
    log::Info("application network block removed", {{"exe", exe}});
  }
  for (const LaunchBlock& b : found.Launch) {
    if (!b.Ours || inList(wanted.Launch, b.Exe)) continue;
    if (Status st = UnblockLaunch(b.Exe, written.PriorOf(b.Exe)); !st) return st;
    log::Info("application launch block removed", {{"exe", b.Exe}});
  }
  return Ok();
}

Status Manager::place(const Context& ctx, const std::vector<apprules::Rule>& rules) const {
  for (const apprules::Rule& r : rules) {
    const std::string exe = apprules::ruleName(r);
    if (r.Has(apprules::kNetwork)) {
      if (Status st = BlockNetwork(ctx, exe, r.Path); !st) return st;
      log::Info("application network access blocked", {{"app", r.Name()}, {"exe", exe}});
    }
    if (r.Has(apprules::kLaunch)) {
      if (Status st = BlockLaunch(exe, notifier_); !st) return st;
      log::Info("application launch blocked", {{"app", r.Name()}, {"exe", exe}});
    }
  }
  return Ok();
}

Status Manager::RestoreAll(const Context& ctx, int* removed) const {
  *removed = 0;
  auto lock = lockSnapshot();
  if (!lock) return Fail(lock.error());
  auto snap = LoadSnapshot();
  if (!snap && !Is(snap.error(), ErrNoSnapshot)) return Fail(snap.error());
  Snapshot s = snap.value_or(Snapshot{});
  s.Prior = trustedPriors(s);
  auto found = Inspect(ctx);
  if (!found) return Fail(found.error());
  std::vector<std::string> network = s.Network;
  for (const std::string& exe : found->Network) addOnce(&network, exe);
  std::vector<std::string> launch = s.Launch;
  for (const LaunchBlock& b : found->Launch) {
    if (b.Ours) addOnce(&launch, b.Exe);
  }
  std::optional<Error> first;
  auto note = [&](const Status& st) {
    if (st) {
      ++*removed;
    } else if (!first) {
      first = st.error();
    }
  };
  for (const std::string& exe : network) note(UnblockNetwork(ctx, exe));
  for (const std::string& exe : launch) note(UnblockLaunch(exe, s.PriorOf(exe)));
  if (first) return Fail(*first);
  if (!snapshotPath_.empty()) {
    if (Status st = CheckWritablePath(DirName(snapshotPath_)); !st) {
      return Fail(Wrapf(st.error(), "removing the snapshot"));
    }
  }
  if (!snapshotPath_.empty() && ::unlink(snapshotPath_.c_str()) != 0 && errno != ENOENT) {
    return Fail(Wrapf(FromErrno("unlink", errno), "removing the snapshot"));
  }
  return Ok();
}

}  // namespace brisel::appblock
