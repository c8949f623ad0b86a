// RestoreAll: release every browser, write back the values recorded before
// this program first changed them, then remove the created keys and the
// snapshot once nothing failed.
#include <algorithm>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/extguard/manager.h"
#include "internal/extguard/policyreg.h"

namespace brisel::extguard {
namespace {

// Each entry released adds one to *n, also when a later one fails. An entry
// that was there before this program wrote any stays.
Status sweepList(const std::string& key, const std::vector<std::string>& entries, const Snapshot& snap, int* n) {
  auto list = readList(key);
  if (!list) return Fail(list.error());
  for (const std::string& slot : sortedNames(*list)) {
    const std::string& text = list->at(slot);
    if (!containsFold(entries, text) || snap.found(key, text)) continue;
    if (Status st = delValue(key, slot); !st) return st;
    log::Info("browser extension released", {{"key", key}, {"slot", slot}, {"entry", text}});
    ++*n;
  }
  return Ok();
}

const ValueEntry* recorded(const Snapshot& snap, const std::string& key, std::string_view name) {
  for (const ValueEntry& v : snap.Values) {
    if (EqualFold(v.Key, key) && EqualFold(v.Name, name)) return &v;
  }
  return nullptr;
}

// One per-extension settings key: a value recorded with a prior gets it
// back (an administrator's own setting survives enforcement); the others
// are removed only while they hold exactly what this program writes.
Result<bool> restoreSettingsKey(const std::string& k, std::string_view update, const Snapshot& snap) {
  auto mode = getValue(k, "installation_mode");
  if (!mode) return Fail(mode.error());
  auto url = getValue(k, "update_url");
  if (!url) return Fail(url.error());
  const bool ours = *mode == kForceInstalled && *url == update;
  bool changed = false;
  for (const auto& [name, got] : {std::pair{"installation_mode", &*mode}, std::pair{"update_url", &*url}}) {
    const ValueEntry* prior = recorded(snap, k, name);
    if (prior && prior->HadValue) {
      if (*got == prior->Prior) continue;
      if (Status st = setValue(k, name, prior->Prior); !st) return Fail(st.error());
      changed = true;
    } else if (ours) {
      if (Status st = delValue(k, name); !st) return Fail(st.error());
      changed = true;
    }
  }
  if (changed) {
    if (auto gone = deleteKeyIfEmpty(k); !gone) return Fail(gone.error());
  }
  return changed;
}

Status sweepChromiumSettings(const extrules::BrowserKey& b, const Snapshot& snap, int* n) {
  for (const extrules::Extension& e : extrules::Catalogue()) {
    const std::string id = extrules::StoreID(e, b.Family);
    if (id.empty()) continue;
    const std::string k = b.Key + "\\ExtensionSettings\\" + id;
    auto changed = restoreSettingsKey(k, extrules::UpdateURL(b.Family), snap);
    if (!changed) return Fail(changed.error());
    if (!*changed) continue;
    log::Info("browser extension released", {{"key", k}, {"extension", e.Name}});
    ++*n;
  }
  return Ok();
}

// Firefox's locked list, then its ExtensionSettings value: put back as
// recorded, removed when this program wrote it, or stripped of this
// program's entries.
Status restoreFirefox(const extrules::BrowserKey& b, const Snapshot& snap, int* n) {
  std::vector<std::string> ids;
  for (const extrules::Extension& e : extrules::Catalogue()) {
    if (!e.Firefox.empty()) ids.push_back(e.Firefox);
  }
  if (Status st = sweepList(b.Key + "\\Extensions\\Locked", ids, snap, n); !st) return st;
  if (const ValueEntry* prior = recorded(snap, b.Key, "ExtensionSettings")) {
    if (prior->HadValue) {
      if (Status st = setValue(b.Key, "ExtensionSettings", prior->Prior); !st) return st;
      ++*n;
      return Ok();
    }
    auto got = getValue(b.Key, "ExtensionSettings");
    if (!got) return Fail(got.error());
    if (Status st = delValue(b.Key, "ExtensionSettings"); !st) return st;
    if (got->has_value()) ++*n;
    return Ok();
  }
  auto got = getValue(b.Key, "ExtensionSettings");
  if (!got) return Fail(got.error());
  if (!*got) return Ok();
  auto merged = extrules::mergeFirefoxSettings(**got, {});
  if (!merged) {
    log::Warn("the Firefox ExtensionSettings policy could not be parsed; leaving it alone", {{"err", merged.error()}});
    return Ok();
  }
  if (*merged == **got) return Ok();
  Status st = merged->empty() ? delValue(b.Key, "ExtensionSettings") : setValue(b.Key, "ExtensionSettings", *merged);
  if (!st) return st;
  ++*n;
  return Ok();
}

void removeCreatedKeys(const std::vector<std::string>& keys) {
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    auto gone = deleteKeyIfEmpty(*it);
    if (!gone) {
      log::Warn("could not remove a policy key Brisel created", {{"key", *it}, {"err", gone.error()}});
    } else if (*gone) {
      log::Info("policy key removed", {{"key", *it}});
    }
  }
}

}  // namespace

Status Manager::RestoreAll(int* released) const {
  *released = 0;
  auto lock = LockSnapshot(snapshot_path_);
  if (!lock) return Fail(lock.error());
  auto loaded = LoadSnapshot(snapshot_path_);
  if (!loaded && !Is(loaded.error(), ErrNoSnapshot)) return Fail(loaded.error());
  const Snapshot snap = loaded ? *loaded : Snapshot{};
  // One browser's failure does not keep the others enforced; the first
  // failure is the answer.
  std::optional<Error> first;
  auto take = [&](const Status& st) {
    if (!st && !first) first = st.error();
  };
  for (const extrules::BrowserKey& b : extrules::Browsers()) {
    if (b.Family == extrules::kFirefox) {
      take(restoreFirefox(b, snap, released));
      continue;
    }
    std::vector<std::string> ours;
    for (const extrules::Extension& e : extrules::Catalogue()) {
      const std::string id = extrules::StoreID(e, b.Family);
      if (!id.empty()) ours.push_back(id + ";" + std::string(extrules::UpdateURL(b.Family)));
    }
    take(sweepList(b.Key + "\\ExtensionInstallForcelist", ours, snap, released));
    take(sweepChromiumSettings(b, snap, released));
  }
  if (first) return Fail(*first);
  removeCreatedKeys(snap.KeysCreated);
  return RemoveSnapshot(snapshot_path_);
}

}  // namespace brisel::extguard
