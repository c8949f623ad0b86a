// Inspection, first application and re-assertion of a policy list.
#include <tuple>

#include "internal/base/text.h"
#include "internal/dohguard/machine.h"
#include "internal/dohguard/regvalue.h"
#include "internal/platform/policy.h"

namespace brisel::dohguard {
std::vector<BrowserState> inspect(const std::vector<dohtable::Browser>& list) {
  std::vector<BrowserState> out;
  out.reserve(list.size());
  for (const dohtable::Browser& b : list) {
    BrowserState st{b, {}, false, true};
    auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, b.Key,
                                 platform::key_access::kQueryValue | platform::key_access::kWow64_64Key);
    st.KeyExists = key.has_value();
    for (const dohtable::Value& v : b.Values) {
      ValueState vs{v, "", false, false};
      if (st.KeyExists) std::tie(vs.Current, vs.Present) = readValue(*key, v);
      vs.Satisfied = vs.Present && vs.Current == v.Want;
      if (!vs.Satisfied) st.LockedDown = false;
      st.Values.push_back(std::move(vs));
    }
    out.push_back(std::move(st));
  }
  return out;
}

std::vector<BrowserState> Inspect() { return inspect(dohtable::DoHOnly()); }

Result<std::vector<BrowserState>> InspectFor(const dohtable::Options& o) { return inspect(dohtable::Policies(o)); }

Status writeAll(platform::RegKey& key, const dohtable::Browser& b, const std::vector<dohtable::Value>& values) {
  for (const dohtable::Value& v : values) {
    if (Status st = writeValue(key, v.Name, v.Want, v.Kind); !st) {
      key.Close();
      return Fail(Wrapf(st.error(), "writing {} policy {}", b.Name, v.Name));
    }
  }
  key.Close();
  return Ok();
}

Status writeAll(platform::RegKey& key, const dohtable::Browser& b) { return writeAll(key, b, b.Values); }

SnapshotResult applyTo(const std::vector<dohtable::Browser>& list, const Recorder& record) {
  SnapshotResult r{newSnapshot(), Ok(), false};
  for (const dohtable::Browser& b : list) {
    std::vector<std::string> parents;
    auto opened = openOrCreate(b.Key, &parents);
    if (!opened) {
      r.Err = Fail(Wrapf(opened.error(), "opening policy key for {}", b.Name));
      return r;
    }
    auto& [key, existed] = *opened;
    BrowserSnapshot rec{b.Name, b.Key, {}, !existed, std::move(parents)};
    for (const dohtable::Value& v : b.Values) rec.Values.push_back(priorOf(key, v));
    r.Snap.Browsers.push_back(std::move(rec));
    // The earlier values are on disk before the first of them is replaced:
    // a crash between the two must never lose an administrator's value.
    if (Status st = record(r.Snap); !st) {
      r.Err = Fail(Wrapf(st.error(), "recording {} policy before writing it", b.Name));
      return r;
    }
    if (Status st = writeAll(key, b); !st) {
      r.Err = Fail(st.error());
      return r;
    }
  }
  return r;
}

SnapshotResult Apply(const Recorder& record) { return applyTo(dohtable::DoHOnly(), record); }

NamesResult reassertTo(const std::vector<dohtable::Browser>& list) {
  NamesResult r;
  std::vector<std::string> failures;
  for (const BrowserState& st : inspect(list)) {
    if (st.LockedDown) continue;
    auto opened = openOrCreate(st.Browser.Key);
    if (!opened) {
      failures.push_back(fmt::format("{}: {}", st.Browser.Name, opened.error().Message()));
      continue;
    }
    platform::RegKey& key = opened->first;
    bool wrote = false;
    for (const ValueState& vs : st.Values) {
      if (vs.Satisfied) continue;
      if (Status w = writeValue(key, vs.Value.Name, vs.Value.Want, vs.Value.Kind); !w) {
        failures.push_back(fmt::format("{} {}: {}", st.Browser.Name, vs.Value.Name, w.error().Message()));
        continue;
      }
      wrote = true;
    }
    key.Close();
    if (wrote) r.Names.push_back(st.Browser.Name);
  }
  if (!failures.empty()) r.Err = Fail(Errorf("re-asserting browser DoH policy: {}", listText(failures)));
  return r;
}

NamesResult ReassertFor(const dohtable::Options& o) { return reassertTo(dohtable::Policies(o)); }

Status RefreshBrowsers() {
  if (Status st = platform::RefreshPolicyEx(true, true); !st) return Fail(Wrapf(st.error(), "RefreshPolicyEx"));
  return Ok();
}

}  // namespace brisel::dohguard
