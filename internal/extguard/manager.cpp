// Apply and execute: record first, then write, then record what is held.
#include "internal/extguard/manager.h"

#include <algorithm>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/extguard/policyreg.h"

namespace brisel::extguard {
namespace {

Status removeListEntry(const ListEntry& e) {
  auto got = getValue(e.Key, e.Name);
  if (!got) return Fail(got.error());
  if (!*got) return Ok();
  if (FoldUnicode(TrimSpace(**got)) != FoldUnicode(e.Value)) {
    log::Warn("a policy slot Brisel used now holds something else; leaving it",
              {{"key", e.Key}, {"slot", e.Name}, {"found", **got}});
    return Ok();
  }
  if (Status st = delValue(e.Key, e.Name); !st) return st;
  log::Info("browser extension released", {{"key", e.Key}, {"slot", e.Name}, {"entry", e.Value}});
  return Ok();
}

// Logs and remembers one failed write; gives whether it failed.
bool failed(const Status& st, const std::string& at, std::vector<std::string>& out) {
  if (st) return false;
  log::Error("could not write browser extension policy", {{"at", at}, {"err", st.error()}});
  out.push_back(at + ": " + st.error().Message());
  return true;
}

}  // namespace

Manager::Manager(std::string snapshot_path, Duration watch_every)
    : snapshot_path_(std::move(snapshot_path)), watch_every_(watch_every) {}

Status execute(const Plan& plan, std::vector<ListEntry>* kept) {
  std::vector<std::string> fails;
  for (const std::string& k : plan.KeysToCreate) {
    std::vector<std::string> made;
    failed(createKeyPath(k, &made), k, fails);
  }
  for (const ListChange& c : plan.ListChanges) {
    if (c.Remove && failed(removeListEntry(c.Entry), c.Entry.Key + "\\" + c.Entry.Name, fails)) {
      kept->push_back(c.Entry);
    }
  }
  for (const ValueChange& v : plan.ValueChanges) {
    const std::string at = v.Key + "\\" + v.Name;
    if (failed(v.Remove ? delValue(v.Key, v.Name) : setValue(v.Key, v.Name, v.Value), at, fails)) continue;
    log::Info(v.Remove ? "browser extension policy removed" : "browser extension policy written",
              {{"key", v.Key}, {"value", v.Name}});
  }
  for (const ListChange& c : plan.ListChanges) {
    if (c.Remove) continue;
    const ListEntry& e = c.Entry;
    if (failed(setValue(e.Key, e.Name, e.Value), e.Key + "\\" + e.Name, fails)) continue;
    log::Info("browser extension enforced", {{"key", e.Key}, {"slot", e.Name}, {"entry", e.Value}});
  }
  for (const std::string& k : plan.KeysToPrune) {
    auto gone = deleteKeyIfEmpty(k);
    failed(gone ? Status(Ok()) : Status(Fail(gone.error())), k, fails);
  }
  if (fails.empty()) return Ok();
  return Fail(Errorf("{} of this machine's browser policy keys could not be written, so those browsers are not "
                     "enforced: {}",
                     fails.size(), JoinStrings(fails, "; ")));
}

Status Manager::Apply(const std::vector<extrules::Rule>& rules) const {
  auto wanted = extrules::Resolve(rules);
  if (!wanted) return Fail(wanted.error());
  // From the policy read to the record written back: a command and the
  // engine applying at once must not take each other's values for priors.
  auto lock = LockSnapshot(snapshot_path_);
  if (!lock) return Fail(lock.error());
  if (wanted->empty()) {
    int n = 0;
    return RestoreAll(&n);
  }
  auto loaded = LoadSnapshot(snapshot_path_);
  if (!loaded && !Is(loaded.error(), ErrNoSnapshot)) return Fail(loaded.error());
  Snapshot rec = loaded ? *loaded : Snapshot{};
  std::vector<std::string> unread;
  const Plan plan = buildPlan(*wanted, rec, &unread);
  rec.Found = plan.Found;
  rec.Version = 1;
  rec.AppliedAt = now();
  rec.Lists = mergeLists(rec.Lists, plan.Held);
  std::vector<ListEntry> changed;
  for (const ListChange& c : plan.ListChanges) changed.push_back(c.Entry);
  rec.Lists = mergeLists(rec.Lists, changed);
  for (const ValueEntry& v : plan.Priors) rec.recordValue(v.Key, v.Name, v.Prior, v.HadValue);
  for (const std::string& k : plan.KeysToCreate) {
    if (std::ranges::none_of(rec.KeysCreated, [&](const std::string& o) { return EqualFold(o, k); })) {
      rec.KeysCreated.push_back(k);
    }
  }
  // The record goes to disk before any change, so a crash part-way leaves
  // one that covers everything about to be written or released.
  if (Status st = rec.Save(snapshot_path_); !st) return st;
  std::vector<ListEntry> kept;
  Status result = execute(plan, &kept);
  if (!unread.empty()) {
    Error e = Errorf("{} browser(s) could not be read, so they are not enforced: {}", unread.size(),
                     JoinStrings(unread, "; "));
    result = result ? Fail(e) : Fail(Errorf("{}; {}", e.Message(), result.error().Message()));
  }
  rec.AppliedAt = now();
  // An entry whose release failed is still in its list, and still ours.
  rec.Lists = mergeLists(plan.Held, kept);
  if (Status st = rec.Save(snapshot_path_); !st) {
    if (result) return st;
    return Fail(Errorf("{}; and the snapshot could not be saved: {}", result.error().Message(),
                       st.error().Message()));
  }
  return result;
}

bool Manager::Applied() const {
  auto s = LoadSnapshot(snapshot_path_);
  return s && !s->Empty();
}

}  // namespace brisel::extguard
