// The sweep: this system's policy values removed without a snapshot, where
// they still hold exactly what it writes, and the keys left empty.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/dohguard/machine.h"
#include "internal/dohguard/regvalue.h"

namespace brisel::dohguard {
namespace {

// Only an exact match, in data and in type, counts as this system's own.
NamesResult sweepBrowser(const dohtable::Browser& b) {
  NamesResult r;
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, b.Key, kWriteAccess);
  if (!key) {
    if (!isAbsent(key.error())) r.Err = Fail(Wrapf(key.error(), "opening key"));
    return r;
  }
  for (const dohtable::Value& v : b.Values) {
    auto [current, present] = readValue(*key, v);
    if (!present || current != v.Want) continue;
    if (Status st = key->DeleteValue(v.Name); !st && !isAbsent(st.error())) {
      r.Err = Fail(Wrapf(st.error(), "deleting {}", v.Name));
      return r;
    }
    r.Names.push_back(b.Key + "\\" + v.Name);
  }
  return r;
}

}  // namespace

void deleteEmptyAncestors(const std::string& path, const std::vector<std::string>& policyPaths) {
  std::string p = path;
  for (;;) {
    const size_t cut = p.rfind('\\');
    if (cut == std::string::npos) return;
    p.resize(cut);
    const bool inside = std::any_of(policyPaths.begin(), policyPaths.end(),
                                    [&](const std::string& q) { return HasPrefix(p, q + "\\"); });
    if (!inside) return;
    auto gone = deleteKeyIfEmpty(p);
    if (!gone || !*gone) return;
  }
}

NamesResult sweep(const std::vector<dohtable::Browser>& list) {
  NamesResult r;
  std::vector<std::string> paths, failures;
  for (const dohtable::Browser& b : list) paths.push_back(b.Key);
  // Last to first: a nested key (a browser's extension settings) follows
  // its browser's key in the table, so it is emptied first.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    NamesResult one = sweepBrowser(*it);
    if (!one.Err) {
      failures.push_back(fmt::format("{}: {}", it->Name, one.Err.error().Message()));
      continue;
    }
    r.Names.insert(r.Names.end(), one.Names.begin(), one.Names.end());
    if (auto gone = deleteKeyIfEmpty(it->Key); !gone) {
      failures.push_back(fmt::format("{}: {}", it->Name, gone.error().Message()));
      continue;
    }
    deleteEmptyAncestors(it->Key, paths);
  }
  if (!failures.empty()) r.Err = Fail(Errorf("sweeping browser policies: {}", listText(failures)));
  return r;
}

NamesResult sweepRetired() {
  NamesResult r;
  for (const dohtable::Browser& b : dohtable::Retired()) {
    NamesResult one = sweepBrowser(b);
    r.Names.insert(r.Names.end(), one.Names.begin(), one.Names.end());
    if (!one.Err) {
      r.Err = Fail(Wrapf(one.Err.error(), "sweeping {}", b.Name));
      return r;
    }
  }
  return r;
}

NamesResult Sweep() {
  NamesResult full = sweep(dohtable::Full());
  NamesResult retired = sweepRetired();
  full.Names.insert(full.Names.end(), retired.Names.begin(), retired.Names.end());
  if (full.Err) full.Err = retired.Err;
  return full;
}

}  // namespace brisel::dohguard
