// Reconciling a snapshot and the machine with new switches, and restoring
// what a snapshot recorded.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/dohguard/machine.h"
#include "internal/dohguard/regvalue.h"

namespace brisel::dohguard {
namespace {

// Every key the table writes lies here; a record naming another key came
// from somewhere else and is never written back.
constexpr std::string_view kPolicyRoot = "SOFTWARE\\Policies\\";

const dohtable::Browser* browserByKey(const std::vector<dohtable::Browser>& list, const std::string& key) {
  for (const dohtable::Browser& b : list) {
    if (b.Key == key) return &b;
  }
  return nullptr;
}

bool wantsValue(const dohtable::Browser* b, const std::string& name) {
  return b && std::any_of(b->Values.begin(), b->Values.end(), [&](const dohtable::Value& v) { return v.Name == name; });
}

// Whether the recorded prior data is what this system itself writes at
// that key and name: in a record written before types were kept, such a
// value is deleted, not written back.
bool ownData(const std::vector<dohtable::Browser>& full, const std::string& key, const ValueSnapshot& v) {
  const dohtable::Browser* b = browserByKey(full, key);
  if (!b) return false;
  for (const dohtable::Value& w : b->Values) {
    if (w.Name == v.Name) return w.Want == v.Prior;
  }
  return false;
}

struct Counted {
  Snapshot Snap;
  int Count = 0;
  Status Err{};
};

// Undoes the recorded values the wanted list no longer has.
Counted unapply(const Snapshot& snap, const std::vector<dohtable::Browser>& wanted) {
  Counted r{snap, 0, Ok()};
  std::vector<BrowserSnapshot> kept;
  kept.reserve(snap.Browsers.size());
  // Last to first, as Restore: a nested key (a browser's extension
  // settings) follows its browser's key, and must be gone before that key
  // can be found empty.
  for (auto it = snap.Browsers.rbegin(); it != snap.Browsers.rend(); ++it) {
    const BrowserSnapshot& rec = *it;
    const dohtable::Browser* b = browserByKey(wanted, rec.Key);
    BrowserSnapshot stay = rec, gone = rec;
    stay.Values.clear();
    gone.Values.clear();
    for (const ValueSnapshot& v : rec.Values) (wantsValue(b, v.Name) ? stay : gone).Values.push_back(v);
    if (gone.Values.empty()) {
      kept.push_back(rec);
      continue;
    }
    r.Count += static_cast<int>(gone.Values.size());
    if (Status st = restoreBrowser(gone, rec.KeyCreated && stay.Values.empty()); !st) {
      r.Err = Fail(Wrapf(st.error(), "removing {} policy", rec.Name));
      return r;
    }
    if (!stay.Values.empty()) kept.push_back(std::move(stay));
  }
  std::reverse(kept.begin(), kept.end());
  r.Snap.Browsers = std::move(kept);
  return r;
}

const ValueSnapshot* recordsValue(const BrowserSnapshot* rec, const std::string& name) {
  if (!rec) return nullptr;
  for (const ValueSnapshot& v : rec->Values) {
    if (v.Name == name) return &v;
  }
  return nullptr;
}

// Records, then writes, the wanted values no record holds yet.
Counted applyMissing(const Snapshot& snap, const std::vector<dohtable::Browser>& wanted, const Recorder& record) {
  Counted r{snap, 0, Ok()};
  for (const dohtable::Browser& b : wanted) {
    auto it = std::find_if(r.Snap.Browsers.begin(), r.Snap.Browsers.end(),
                           [&](const BrowserSnapshot& rec) { return rec.Key == b.Key; });
    const BrowserSnapshot* rec = it == r.Snap.Browsers.end() ? nullptr : &*it;
    std::vector<dohtable::Value> missing;
    for (const dohtable::Value& v : b.Values) {
      if (!recordsValue(rec, v.Name)) missing.push_back(v);
    }
    if (missing.empty()) continue;
    std::vector<std::string> parents;
    auto opened = openOrCreate(b.Key, &parents);
    if (!opened) {
      r.Err = Fail(Wrapf(opened.error(), "opening policy key for {}", b.Name));
      return r;
    }
    auto& [key, existed] = *opened;
    BrowserSnapshot work = rec ? *rec : BrowserSnapshot{b.Name, b.Key, {}, !existed, std::move(parents)};
    work.Name = b.Name;
    for (const dohtable::Value& v : missing) work.Values.push_back(priorOf(key, v));
    if (rec) {
      *it = std::move(work);
    } else {
      r.Snap.Browsers.push_back(std::move(work));
    }
    // On disk before the first write: a crash in between keeps every
    // earlier value recoverable, and the record of a value not written yet
    // undoes to what is there anyway.
    if (Status st = record(r.Snap); !st) {
      key.Close();
      r.Err = Fail(Wrapf(st.error(), "recording {} policy before writing it", b.Name));
      return r;
    }
    r.Count += static_cast<int>(missing.size());
    if (Status st = writeAll(key, b, missing); !st) {
      r.Err = st;
      return r;
    }
  }
  return r;
}

}  // namespace

Status restoreBrowser(const BrowserSnapshot& rec, bool keyCreated) {
  if (!HasPrefix(rec.Key, kPolicyRoot)) return Fail(Errorf("{} is not a policy key", Quote(rec.Key)));
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, rec.Key, kWriteAccess);
  if (!key) {
    if (isAbsent(key.error())) return Ok();
    return Fail(Wrapf(key.error(), "opening key"));
  }
  const std::vector<dohtable::Browser> full = dohtable::Full();
  for (const ValueSnapshot& v : rec.Values) {
    if (v.HadValue && !v.Type.empty()) {
      auto prior = priorValue(v);
      Status st = prior ? key->SetValue(v.Name, *prior) : Status(Fail(prior.error()));
      if (!st) return Fail(Wrapf(st.error(), "restoring {}", v.Name));
      continue;
    }
    if (v.HadValue && !ownData(full, rec.Key, v)) {
      if (Status st = writeValue(*key, v.Name, v.Prior, v.Kind); !st) {
        return Fail(Wrapf(st.error(), "restoring {}", v.Name));
      }
      continue;
    }
    if (Status st = key->DeleteValue(v.Name); !st && !isAbsent(st.error())) {
      return Fail(Wrapf(st.error(), "deleting {}", v.Name));
    }
  }
  key->Close();
  if (!keyCreated) return Ok();
  // The key, then each folder created with it, deepest first, while it is
  // empty: one that holds anything (another browser's key) stays.
  auto gone = deleteKeyIfEmpty(rec.Key);
  for (auto it = rec.ParentsCreated.rbegin(); gone && *gone && it != rec.ParentsCreated.rend(); ++it) {
    gone = deleteKeyIfEmpty(*it);
  }
  if (!gone) return Fail(gone.error());
  return Ok();
}

SnapshotResult Reconcile(const Snapshot& snap, const dohtable::Options& o, const Recorder& record) {
  const std::vector<dohtable::Browser> wanted = dohtable::Policies(o);
  const Snapshot start = snap.Version == 0 ? newSnapshot() : snap;
  Counted removed = unapply(start, wanted);
  if (!removed.Err) return {removed.Snap, removed.Err, removed.Count > 0};
  Counted added = applyMissing(removed.Snap, wanted, record);
  const int changed = removed.Count + added.Count;
  if (!added.Err) return {added.Snap, added.Err, changed > 0};
  NamesResult rewritten = reassertTo(wanted);
  return {added.Snap, rewritten.Err, changed + static_cast<int>(rewritten.Names.size()) > 0};
}

Status Restore(const Snapshot& snap) {
  std::vector<std::string> failures;
  for (auto it = snap.Browsers.rbegin(); it != snap.Browsers.rend(); ++it) {
    if (Status st = restoreBrowser(*it, it->KeyCreated); !st) {
      failures.push_back(fmt::format("{}: {}", it->Name, st.error().Message()));
    }
  }
  if (NamesResult retired = sweepRetired(); !retired.Err) failures.push_back(retired.Err.error().Message());
  if (!failures.empty()) return Fail(Errorf("restoring browser policies: {}", listText(failures)));
  return Ok();
}

}  // namespace brisel::dohguard
