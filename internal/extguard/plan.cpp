// Planning one Apply: what each browser's lists and values must become,
// read from the registry before anything is written.
#include <algorithm>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/extguard/manager.h"
#include "internal/extguard/policyreg.h"

namespace brisel::extguard {
namespace {

constexpr std::string_view kForcelist = "\\ExtensionInstallForcelist";
constexpr std::string_view kLocked = "\\Extensions\\Locked";

bool isWanted(const std::vector<extrules::Wanted>& wanted, const extrules::Extension& e) {
  return std::ranges::any_of(wanted, [&](const extrules::Wanted& w) { return w.Extension.ID == e.ID; });
}

// Releases this program's entries that are no longer wanted, then puts each
// wanted entry in place (found, or in the lowest free slot). A catalogue
// entry this program never held was put there by someone else (an
// administrator's own force-install): it is found and stays. Found is
// worked out afresh from what the list holds now, so an entry its owner
// took away is forgotten, and is this program's own once it writes it.
Status planList(Plan& p, const std::string& key, const std::vector<std::string>& want,
                const std::vector<std::string>& ours, const Snapshot& snap) {
  auto list = readList(key);
  if (!list) return Fail(list.error());
  List copy = *list;
  for (const std::string& slot : sortedNames(*list)) {
    const std::string& text = list->at(slot);
    if (!containsFold(ours, text)) continue;
    if (snap.found(key, text) || !snap.holds(key, text)) {
      p.Found.push_back(ListEntry{key, slot, text});
      continue;
    }
    if (!containsFold(want, text)) {
      p.ListChanges.push_back({ListEntry{key, slot, text}, true});
      copy.erase(slot);
    }
  }
  for (const std::string& entry : want) {
    if (auto slot = findEntry(copy, entry)) {
      p.Held.push_back(ListEntry{key, *slot, copy.at(*slot)});
      continue;
    }
    const std::string slot = freeSlot(copy);
    copy[slot] = entry;
    p.ListChanges.push_back({ListEntry{key, slot, entry}, false});
    p.Held.push_back(ListEntry{key, slot, entry});
    p.needKey(key);
  }
  return Ok();
}

// The prior recorded for a value, if any.
const ValueEntry* recordedPrior(const Snapshot& snap, const std::string& key, std::string_view name) {
  for (const ValueEntry& v : snap.Values) {
    if (EqualFold(v.Key, key) && EqualFold(v.Name, name)) return &v;
  }
  return nullptr;
}

Status planChromiumSettings(Plan& p, const extrules::BrowserKey& b, const std::vector<extrules::Wanted>& wanted,
                            const Snapshot& snap) {
  const std::string update(extrules::UpdateURL(b.Family));
  for (const extrules::Extension& e : extrules::Catalogue()) {
    const std::string id = extrules::StoreID(e, b.Family);
    if (id.empty()) continue;
    const std::string k = b.Key + "\\ExtensionSettings\\" + id;
    auto mode = getValue(k, "installation_mode");
    if (!mode) return Fail(mode.error());
    auto url = getValue(k, "update_url");
    if (!url) return Fail(url.error());
    if (isWanted(wanted, e)) {
      const std::pair<std::string, const std::optional<std::string>*> pairs[] = {
          {std::string(kForceInstalled), &*mode}, {update, &*url}};
      const char* names[] = {"installation_mode", "update_url"};
      for (int i = 0; i < 2; ++i) {
        const auto& [want, got] = pairs[i];
        // Whatever was there is recorded, the wanted text too: an
        // administrator may have set it, and gets it back.
        p.Priors.push_back(ValueEntry{k, names[i], got->value_or(""), got->has_value()});
        if (*got && **got == want) continue;
        p.ValueChanges.push_back(ValueChange{k, names[i], want, false});
      }
      p.needKey(k);
      continue;
    }
    // No longer wanted: a value recorded from before goes back as it was;
    // one this program wrote goes, but only while the settings are exactly
    // what it writes; anyone else's setting stays.
    const bool ours = *mode == kForceInstalled && *url == update;
    bool pruned = false;
    for (const auto& [name, got] : {std::pair{"installation_mode", &*mode}, std::pair{"update_url", &*url}}) {
      const ValueEntry* prior = recordedPrior(snap, k, name);
      if (prior && prior->HadValue) {
        if (*got != prior->Prior) p.ValueChanges.push_back(ValueChange{k, name, prior->Prior, false});
      } else if (ours) {
        p.ValueChanges.push_back(ValueChange{k, name, "", true});
        pruned = true;
      }
    }
    if (pruned) p.KeysToPrune.push_back(k);
  }
  return Ok();
}

Status planFirefox(Plan& p, const extrules::BrowserKey& b, const std::vector<extrules::Wanted>& wanted,
                   const Snapshot& snap) {
  auto current = getValue(b.Key, "ExtensionSettings");
  if (!current) return Fail(current.error());
  // What the value held before this program first wrote it: its catalogue
  // members are an administrator's own, and stay while not wanted here.
  const ValueEntry* prior = recordedPrior(snap, b.Key, "ExtensionSettings");
  const std::string before = prior ? (prior->HadValue ? prior->Prior : "") : current->value_or("");
  auto merged = extrules::mergeFirefoxSettings(current->value_or(""), wanted, before);
  if (!merged) return Fail(merged.error());
  p.Priors.push_back(ValueEntry{b.Key, "ExtensionSettings", current->value_or(""), current->has_value()});
  if (*merged != current->value_or("")) {
    p.ValueChanges.push_back(ValueChange{b.Key, "ExtensionSettings", *merged, merged->empty()});
    if (!merged->empty()) p.needKey(b.Key);
  }
  std::vector<std::string> want, ours;
  for (const extrules::Wanted& w : wanted) {
    if (!w.Extension.Firefox.empty()) want.push_back(w.Extension.Firefox);
  }
  for (const extrules::Extension& e : extrules::Catalogue()) {
    if (!e.Firefox.empty()) ours.push_back(e.Firefox);
  }
  return planList(p, b.Key + std::string(kLocked), want, ours, snap);
}

Status planBrowser(Plan& p, const extrules::BrowserKey& b, const std::vector<extrules::Wanted>& wanted,
                   const Snapshot& snap) {
  if (b.Family == extrules::kFirefox) return planFirefox(p, b, wanted, snap);
  std::vector<std::string> ours;
  for (const extrules::Extension& e : extrules::Catalogue()) {
    const std::string id = extrules::StoreID(e, b.Family);
    if (!id.empty()) ours.push_back(id + ";" + std::string(extrules::UpdateURL(b.Family)));
  }
  if (Status st =
          planList(p, b.Key + std::string(kForcelist), extrules::chromiumEntries(wanted, b.Family), ours, snap);
      !st) {
    return st;
  }
  return planChromiumSettings(p, b, wanted, snap);
}

// A browser that could not be read keeps what the record says of its lists
// until it can be read again: the entries this program holds there stay its
// own, the ones found there stay someone else's. Dropping them would make
// the next apply take this program's entries for an administrator's, and
// keep them for good. Releases already planned are left to execute.
void carryOver(Plan& p, const extrules::BrowserKey& b, const Snapshot& snap) {
  auto under = [&](const ListEntry& e) { return HasPrefix(ToLower(e.Key), ToLower(b.Key + "\\")); };
  auto released = [&](const ListEntry& e) {
    return std::ranges::any_of(p.ListChanges, [&](const ListChange& c) {
      return c.Remove && EqualFold(c.Entry.Key, e.Key) && c.Entry.Name == e.Name;
    });
  };
  std::vector<ListEntry> held, found;
  for (const ListEntry& e : snap.Lists) {
    if (under(e) && !released(e)) held.push_back(e);
  }
  for (const ListEntry& e : snap.Found) {
    if (under(e)) found.push_back(e);
  }
  p.Held = mergeLists(p.Held, held);
  p.Found = mergeLists(p.Found, found);
}

}  // namespace

void Plan::needKey(const std::string& path) {
  for (const std::string& level : missingLevels(path)) {
    const bool held = std::ranges::any_of(
        KeysToCreate, [&](const std::string& k) { return EqualFold(TrimSpace(k), TrimSpace(level)); });
    if (!held) KeysToCreate.push_back(level);
  }
}

Plan buildPlan(const std::vector<extrules::Wanted>& wanted, const Snapshot& snap, std::vector<std::string>* failures) {
  Plan p;
  for (const extrules::BrowserKey& b : extrules::Browsers()) {
    if (Status st = planBrowser(p, b, wanted, snap); !st) {
      log::Error("could not read a browser's extension policy", {{"browser", b.Name}, {"err", st.error()}});
      failures->push_back(b.Name + ": " + st.error().Message());
      carryOver(p, b, snap);
    }
  }
  return p;
}

}  // namespace brisel::extguard
