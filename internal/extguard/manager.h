// The extension manager: makes every browser of the policy table
// force-install the extensions the rules want (Chromium forcelists and
// per-extension settings, Firefox's ExtensionSettings and locked list),
// records every change in the snapshot before it writes, tells per browser
// whether the policy still holds (removed, or contested when it vanished
// soon after an apply), and releases everything again, putting back the
// values an administrator had set.
// Thread safety: no lock; Apply and RestoreAll (and package deployment) are
// run one at a time by their callers; Inspect only reads and may run beside
// them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/extrules/extrules.h"
#include "internal/extguard/snapshot.h"

namespace brisel::extguard {

// One browser's view of one extension.
struct BrowserState {
  std::string Browser{};
  extrules::Family Family{};
  std::string Key{};
  std::string StoreID{};  // "storeId", left out when empty
  bool Installs = false;
  bool Locked = false;
  bool Enforced = false;
  bool Removed = false;    // left out when false
  bool Contested = false;  // left out when false
  std::string Detail{};    // left out when empty
  // Every place of the policy holds it (both the forcelist and the
  // per-extension settings; Firefox: installs and locked). Not in JSON:
  // the drift watch re-applies a policy that is only partly there.
  bool Whole = false;
};

// One catalogue extension as found.
struct State {
  extrules::Extension Extension{};
  std::string InstallURL{};  // "installUrl", left out when empty
  bool Wanted = false;
  std::vector<BrowserState> Browsers{};  // in browser table order
  int Enforced = 0;
  int Contested = 0;                  // left out when 0
  std::vector<std::string> Holding{};  // left out when empty
};
Json ToJSON(const State& s);

// What one Apply changes.
struct ListChange {
  ListEntry Entry{};
  bool Remove = false;
};
struct ValueChange {
  std::string Key{}, Name{}, Value{};
  bool Remove = false;
};
struct Plan {
  std::vector<std::string> KeysToCreate{};
  std::vector<ListChange> ListChanges{};
  std::vector<ValueChange> ValueChanges{};
  std::vector<std::string> KeysToPrune{};
  std::vector<ListEntry> Held{};
  std::vector<ValueEntry> Priors{};
  // Catalogue entries in a list now that this program does not hold (found
  // before, or never held): someone else's, so they are recorded and left
  // alone.
  std::vector<ListEntry> Found{};
  void needKey(const std::string& path);
};

class Manager {
 public:
  // snapshot_path empty: nothing is recorded. watch_every: the engine's
  // re-assertion interval, by which Inspect judges a removal contested.
  Manager(std::string snapshot_path, Duration watch_every);

  // Makes policy match the rules; no rules releases everything.
  [[nodiscard]] Status Apply(const std::vector<extrules::Rule>& rules) const;
  // One State per catalogue extension, in catalogue order; never fails.
  std::vector<State> Inspect(const std::vector<extrules::Rule>& rules) const;
  // Releases every entry and value this program wrote, writes back the
  // values recorded before it first wrote them, removes the keys it created
  // and the snapshot. *released counts the entries and values released,
  // also when a step fails (the first failure is the error).
  [[nodiscard]] Status RestoreAll(int* released) const;
  bool Applied() const;
  const std::string& SnapshotPath() const { return snapshot_path_; }

  // The clock Inspect and the records use; tests set a fixed one.
  std::function<Time()> now = [] { return Time::Now(); };

 private:
  std::string snapshot_path_;
  Duration watch_every_;
};

// Internal steps, exposed for tests.
// Plans every browser against the record so far (what this program holds,
// what it found); failures of single browsers as "<name>: <cause>".
Plan buildPlan(const std::vector<extrules::Wanted>& wanted, const Snapshot& snap, std::vector<std::string>* failures);
// Runs the plan in its fixed order, going on past failures; each entry
// whose release failed goes to *kept (it is still in its list).
[[nodiscard]] Status execute(const Plan& plan, std::vector<ListEntry>* kept);
// "under a second", else "45s", "2m5s", "1h0m3s".
std::string shortFor(Duration age);

}  // namespace brisel::extguard
