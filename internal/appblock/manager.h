// The program block manager: brings the machine's firewall and launch blocks
// in line with a list of rules, and takes them all off on request. It writes
// app-snapshot.json ahead of every change (naming each program that may
// carry a block, and what a launch entry held before Brisel first blocked
// it), and finds its own blocks by their marks too, so removal works after a
// crash or a lost snapshot. Rules the owner typed are refused as a whole set;
// rules the engine built (plans, limits...) that may not be blocked are only
// skipped, so one bad entry never freezes every other block.
// Thread safety: no state between calls and no lock inside; callers run one
// Apply or RestoreAll at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/apprules/apprules.h"
#include "internal/appblock/blocks.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/file_lock.h"
#include "internal/base/time.h"

namespace brisel::appblock {

// "no app-block snapshot": LoadSnapshot without a file (or without a path).
inline constexpr ErrorKind ErrNoSnapshot{"no app-block snapshot"};

// The content of app-snapshot.json (indented by two spaces, no final line
// feed).
struct Snapshot {
  Time AppliedAt{};                  // "applied_at"
  std::vector<std::string> Network;  // "network", left out when empty
  std::vector<std::string> Launch;   // "launch", left out when empty
  std::vector<LaunchPrior> Prior;    // "prior", left out when empty

  // The prior of a program, or null.
  const LaunchPrior* PriorOf(std::string_view exe) const;
  bool operator==(const Snapshot&) const = default;
};
Json ToJSON(const Snapshot& s);
[[nodiscard]] Result<Snapshot> SnapshotFromJSON(const Json& j);

// app-snapshot.json in the folder of the given file.
std::string DefaultSnapshotPath(std::string_view any_file);

// An engine-built rule that Apply left out, and why.
struct Skipped {
  apprules::Rule rule{};
  Error why;
};

// What Inspect finds on the machine.
struct Inspection {
  std::vector<std::string> Network;   // programs with "Brisel: " rules
  std::vector<LaunchBlock> Launch;    // every entry with a debugger
};

class Manager {
 public:
  // notifier: the launch command of every launch block (empty: the fixed
  // text); snapshot_path: empty means no snapshot is read or written.
  // Changes are logged through the process's logger.
  Manager(std::string notifier, std::string snapshot_path);

  const std::string& Notifier() const { return notifier_; }
  const std::string& SnapshotPath() const { return snapshotPath_; }

  // ListRules, then ListLaunchBlocks; the first failure alone.
  [[nodiscard]] Result<Inspection> Inspect(const Context& ctx) const;
  // Makes the machine carry exactly the blocks of owned + built. Every owned
  // rule is checked first and the first refusal returned with nothing
  // changed; a refused built rule is left out and reported in *skipped.
  // The snapshot is written ahead, then stale blocks go, then the wanted
  // ones are placed (again, which repairs them), then the settled snapshot.
  [[nodiscard]] Status Apply(const Context& ctx, const std::vector<apprules::Rule>& owned, bool confirm_recovery_tools,
                             const std::vector<apprules::Rule>& built = {},
                             std::vector<Skipped>* skipped = nullptr) const;
  // Removes every block in the snapshot or found by its marks, putting
  // earlier launch debuggers back; *removed counts the successes. Every
  // removal is tried; the first failure is returned and the snapshot kept.
  // Otherwise the snapshot is deleted ("removing the snapshot: <cause>").
  [[nodiscard]] Status RestoreAll(const Context& ctx, int* removed) const;
  // ErrNoSnapshot; "reading the app-block snapshot: <cause>"; "parsing the
  // app-block snapshot {:?}: <cause>".
  [[nodiscard]] Result<Snapshot> LoadSnapshot() const;
  // Launch-blocks more programs beside the blocks in force (the browser
  // commands): what each program's entry held before is recorded in the
  // snapshot before it changes, so a later removal puts it back.
  [[nodiscard]] Status BlockLaunches(const std::vector<std::string>& exes) const;
  // Removes Brisel's launch blocks of these programs, putting back what the
  // snapshot recorded of each; *removed counts them. Stops at the first
  // failure, with the snapshot saved as far as it got.
  [[nodiscard]] Status UnblockLaunches(const std::vector<std::string>& exes, int* removed) const;

 private:
  [[nodiscard]] Status save(const Snapshot& s) const;
  // Held from reading the snapshot to writing it back: the engine and a
  // browser command changing blocks at once must each see the other's
  // record. Bounded (10 s); no snapshot path locks nothing.
  [[nodiscard]] Result<FileLock> lockSnapshot() const;
  // The snapshot's priors, unless an elevated process finds that users can
  // change the file: a prior is written back into the registry.
  std::vector<LaunchPrior> trustedPriors(const Snapshot& s) const;
  [[nodiscard]] Status removeStale(const Context& ctx, const Inspection& found, const Snapshot& wanted,
                                   const Snapshot& written) const;
  [[nodiscard]] Status place(const Context& ctx, const std::vector<apprules::Rule>& rules) const;

  std::string notifier_;
  std::string snapshotPath_;
};

}  // namespace brisel::appblock
