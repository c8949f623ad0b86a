// The manager's launch blocks placed and lifted outside Apply (the browser
// lock's commands), keeping the snapshot's record of earlier entries.
#include <algorithm>

#include "internal/appblock/manager.h"

namespace brisel::appblock {
namespace {

bool contains(const std::vector<std::string>& v, std::string_view s) { return std::ranges::find(v, s) != v.end(); }

}  // namespace

Status Manager::BlockLaunches(const std::vector<std::string>& exes) const {
  auto lock = lockSnapshot();
  if (!lock) return Fail(lock.error());
  auto loaded = LoadSnapshot();
  if (!loaded && !Is(loaded.error(), ErrNoSnapshot)) return Fail(loaded.error());
  Snapshot s = loaded.value_or(Snapshot{});
  s.Prior = trustedPriors(s);
  s.AppliedAt = Time::Now();
  for (const std::string& exe : exes) {
    if (!contains(s.Launch, exe)) s.Launch.push_back(exe);
    if (s.PriorOf(exe)) continue;
    auto entry = ReadLaunchEntry(exe);
    if (!entry) return Fail(entry.error());
    if (!entry->Ours) s.Prior.push_back(entry->Prior);
  }
  // The record first: a block placed without it could never give the
  // earlier entry back.
  if (Status st = save(s); !st) return st;
  for (const std::string& exe : exes) {
    if (Status st = BlockLaunch(exe, notifier_); !st) return st;
  }
  return Ok();
}

Status Manager::UnblockLaunches(const std::vector<std::string>& exes, int* removed) const {
  *removed = 0;
  auto lock = lockSnapshot();
  if (!lock) return Fail(lock.error());
  auto loaded = LoadSnapshot();
  if (!loaded && !Is(loaded.error(), ErrNoSnapshot)) return Fail(loaded.error());
  Snapshot s = loaded.value_or(Snapshot{});
  s.Prior = trustedPriors(s);
  auto blocks = ListLaunchBlocks();
  if (!blocks) return Fail(blocks.error());
  Status result = Ok();
  for (const LaunchBlock& b : *blocks) {
    if (!b.Ours || !contains(exes, b.Exe)) continue;
    if (result = UnblockLaunch(b.Exe, s.PriorOf(b.Exe)); !result) break;
    ++*removed;
    std::erase(s.Launch, b.Exe);
    std::erase_if(s.Prior, [&](const LaunchPrior& p) { return p.Exe == b.Exe; });
  }
  if (loaded) {
    if (Status st = save(s); !st && result) return st;
  }
  return result;
}

}  // namespace brisel::appblock
