// The registry side of the browser policies: what the keys of a policy list
// hold now, the first application that records every earlier value in a
// snapshot, the reconciliation of a snapshot and the machine with new
// switches, the re-assertion of drifted values, the restore that puts every
// recorded value back (removing the keys this system created once empty),
// the sweep that removes this system's values without a snapshot, and the
// policy refresh that tells running browsers. Keys live below
// HKEY_LOCAL_MACHINE in the 64-bit view; a recorded key outside
// "SOFTWARE\Policies\" is never written back.
// Thread safety: no state and no lock; callers run the operations that
// record or restore earlier values (applyTo, Reconcile, Restore) one at a
// time (the engine under its apply lock; a command runs alone).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/dohtable/dohtable.h"
#include "internal/dohguard/snapshot.h"

namespace brisel::dohguard {

// One value as found.
struct ValueState {
  dohtable::Value Value{};
  std::string Current{};   // the data found, numbers in decimal
  bool Present = false;    // exists with a type of its kind
  bool Satisfied = false;  // present and Current equals Want byte for byte
};

// One key as found.
struct BrowserState {
  dohtable::Browser Browser{};
  std::vector<ValueState> Values{};  // in the order of the browser's values
  bool KeyExists = false;
  bool LockedDown = true;  // every value satisfied (true for no values)
};

// A snapshot together with how the operation that made it ended.
struct SnapshotResult {
  Snapshot Snap{};
  Status Err{};
  bool Changed = false;  // Reconcile: some value was written or undone
};

// The names of the keys rewritten, or the values removed, and how it ended.
struct NamesResult {
  std::vector<std::string> Names{};
  Status Err{};
};

// Never fails: a key that cannot be opened counts as absent.
std::vector<BrowserState> inspect(const std::vector<dohtable::Browser>& list);
// inspect of the DoH-only set.
std::vector<BrowserState> Inspect();
// inspect of every location these options write (Policies), in order: the
// interface's view of the policies in force, read-only. A key or value that
// cannot be read counts as absent, so it fails only when the locations
// cannot be listed (never with this table).
[[nodiscard]] Result<std::vector<BrowserState>> InspectFor(const dohtable::Options& o);

// Keeps a record where a later process finds it (the snapshot file). It is
// called with the whole record before values it names are first written;
// a failure stops the operation before that write.
using Recorder = std::function<Status(const Snapshot&)>;

// Writes every value of the list, key by key; before a key's first write
// the record of what its values held goes to `record`, so that neither a
// failure part-way nor a crash loses an earlier value (the returned
// snapshot undoes everything written, the failing key's record included).
// Errors: "opening policy key for {}: <cause>", "writing {} policy {}:
// <cause>", "recording {} policy before writing it: <cause>".
SnapshotResult applyTo(const std::vector<dohtable::Browser>& list, const Recorder& record);
// applyTo of the DoH-only set.
SnapshotResult Apply(const Recorder& record);

// Rewrites every wanted value that is missing or differs, without touching
// any snapshot. Names: the display names of the keys written. Error:
// "re-asserting browser DoH policy: [<failures>]".
NamesResult reassertTo(const std::vector<dohtable::Browser>& list);
NamesResult ReassertFor(const dohtable::Options& o);

// Brings the snapshot (version 0: none) and the machine in line with the
// options: undoes what is no longer wanted, writes and records what is
// newly wanted (handing each key's record to `record` before writing it),
// rewrites drift. Errors: "removing {} policy: <cause>", "opening policy
// key for {}: <cause>", "recording {} policy before writing it: <cause>",
// "writing {} policy {}: <cause>", the re-assertion's.
SnapshotResult Reconcile(const Snapshot& snap, const dohtable::Options& o, const Recorder& record);

// Puts every recorded value back, records last to first, deleting each key
// this system created once it is empty; then sweeps the retired values.
// Carries on past failures. Error: "restoring browser policies: [<failures>]".
[[nodiscard]] Status Restore(const Snapshot& snap);

// Removes, without a snapshot, every value of the full set and of the
// retired table that holds exactly this system's data, then the keys left
// empty (never above a policy key). Names: "<key>\<value>" per removal.
// Error: "sweeping browser policies: [<failures>]" or "sweeping {}: <cause>".
NamesResult Sweep();

// Asks Windows to apply machine policy again now. Error:
// "RefreshPolicyEx: <cause>".
[[nodiscard]] Status RefreshBrowsers();

// Internal steps, exposed for the sweep and for tests.
[[nodiscard]] Status restoreBrowser(const BrowserSnapshot& rec, bool keyCreated);
NamesResult sweep(const std::vector<dohtable::Browser>& list);
NamesResult sweepRetired();
// Removes the empty parents of path that lie strictly inside one of the
// policy paths, nearest first, stopping at the first one kept.
void deleteEmptyAncestors(const std::string& path, const std::vector<std::string>& policyPaths);

}  // namespace brisel::dohguard
