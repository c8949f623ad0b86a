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
// wanted entry in place (found, or in the lowest free slot).
Status planList(Plan& p, const std::string& key, const std::vector<std::string>& want,
                const std::vector<std::string>& ours) {
  auto list = readList(key);
  if (!list) return Fail(list.error());
  List copy = *list;
  for (const std::string& slot : sortedNames(*list)) {
    const std::string& text = list->at(slot);
    if (containsFold(ours, text) && !containsFold(want, text)) {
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

Status planChromiumSettings(Plan& p, const extrules::BrowserKey& b, const std::vector<extrules::Wanted>& wanted) {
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
        if (*got && **got == want) continue;
        p.Priors.push_back(ValueEntry{k, names[i], got->value_or(""), got->has_value()});
        p.ValueChanges.push_back(ValueChange{k, names[i], want, false});
      }
      p.needKey(k);
    } else if (*mode == kForceInstalled && *url == update) {
      // Only settings exactly as this program writes them are taken away.
      p.ValueChanges.push_back(ValueChange{k, "installation_mode", "", true});
      p.ValueChanges.push_back(ValueChange{k, "update_url", "", true});
      p.KeysToPrune.push_back(k);
    }
  }
  return Ok();
}

Status planFirefox(Plan& p, const extrules::BrowserKey& b, const std::vector<extrules::Wanted>& wanted) {
  auto current = getValue(b.Key, "ExtensionSettings");
  if (!current) return Fail(current.error());
  auto merged = extrules::mergeFirefoxSettings(current->value_or(""), wanted);
  if (!merged) return Fail(merged.error());
  if (*merged != current->value_or("")) {
    p.Priors.push_back(ValueEntry{b.Key, "ExtensionSettings", current->value_or(""), current->has_value()});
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
  return planList(p, b.Key + std::string(kLocked), want, ours);
}

Status planBrowser(Plan& p, const extrules::BrowserKey& b, const std::vector<extrules::Wanted>& wanted) {
  if (b.Family == extrules::kFirefox) return planFirefox(p, b, wanted);
  std::vector<std::string> ours;
  for (const extrules::Extension& e : extrules::Catalogue()) {
    const std::string id = extrules::StoreID(e, b.Family);
    if (!id.empty()) ours.push_back(id + ";" + std::string(extrules::UpdateURL(b.Family)));
  }
  if (Status st = planList(p, b.Key + std::string(kForcelist), extrules::chromiumEntries(wanted, b.Family), ours);
      !st) {
    return st;
  }
  return planChromiumSettings(p, b, wanted);
}

}  // namespace

void Plan::needKey(const std::string& path) {
  for (const std::string& level : missingLevels(path)) {
    const bool held = std::ranges::any_of(
        KeysToCreate, [&](const std::string& k) { return EqualFold(TrimSpace(k), TrimSpace(level)); });
    if (!held) KeysToCreate.push_back(level);
  }
}

Plan buildPlan(const std::vector<extrules::Wanted>& wanted, std::vector<std::string>* failures) {
  Plan p;
  for (const extrules::BrowserKey& b : extrules::Browsers()) {
    if (Status st = planBrowser(p, b, wanted); !st) {
      log::Error("could not read a browser's extension policy", {{"browser", b.Name}, {"err", st.error()}});
      failures->push_back(b.Name + ": " + st.error().Message());
    }
  }
  return p;
}

}  // namespace brisel::extguard
