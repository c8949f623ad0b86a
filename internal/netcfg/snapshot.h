// The record of what every adapter taken over had configured before, family
// by family: "dns-snapshot.json", written before the first change and
// removed only once everything was put back, so a crash leaves it for the
// next start to replay. Also the step that puts one family of one adapter
// back. Format (two-space JSON, keys in this order): taken_at, applied_at,
// adapters [{guid, name, v4 {mode, servers, name_server}, v6, index}],
// version (1), pid, applied; docs/formats.md has the details.
// Thread safety: no state; the file is replaced by a rename, so readers in
// other processes see the old or the new record whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/file_lock.h"
#include "internal/base/time.h"
#include "internal/netcfg/adapters.h"

namespace brisel::netcfg {

inline constexpr ErrorKind ErrNoSnapshot{"no DNS snapshot on disk"};

struct FamilyState {
  std::string Mode;                  // "static" or "dhcp"
  std::vector<std::string> Servers;  // left out of the file when empty
  // The NameServer value as found, given back in the same form; nullopt in
  // a record written before it was kept, or when it was not text.
  std::optional<NameServerText> Found{};
  // The servers that parse as addresses, in order.
  std::vector<std::string> Addrs() const;
  // The same configuration: the same mode and servers, however the value
  // that named them was written.
  bool operator==(const FamilyState& o) const { return Mode == o.Mode && Servers == o.Servers; }
};

struct AdapterState {
  std::string GUID;
  std::string Name;
  FamilyState V4, V6;
  uint32_t Index = 0;
  const FamilyState& Of(const Family& f) const { return f.V6 ? V6 : V4; }
  bool operator==(const AdapterState&) const = default;
};

struct Snapshot {
  Time TakenAt;
  Time AppliedAt;  // the zero time when unset
  std::vector<AdapterState> Adapters;
  int Version = 1;
  int64_t PID = 0;
  bool Applied = false;

  // Writes the file atomically (0644; protected from standard users when
  // this process is elevated). Errors: "creating snapshot directory:
  // <cause>", "writing snapshot: <cause>".
  [[nodiscard]] Status Save(const std::string& path) const;
  // "snapshot taken {} (applied={})" and one line per adapter.
  std::string Describe() const;
  // The distinct non-loopback static servers of the record, in first-seen order.
  std::vector<std::string> PriorServers() const;
  // The adapter with this GUID (any case), or null.
  const AdapterState* ByGUID(const std::string& guid) const;
  // Appends the adapters of `other` this record does not hold yet; an
  // adapter it holds keeps its first (earlier) entry. True when it grew.
  bool Merge(const std::vector<AdapterState>& other);
};

// The lock file beside the record ("dns-snapshot.json.held") that an engine
// holds from its take-over of the machine's DNS until it hands DNS back.
std::string HolderMarkPath(const std::string& snapshot_path);
// Whether a Brisel engine other than this process holds the machine's DNS
// recorded at snapshot_path now: it holds the record's mark. The DNS it
// points at loopback is that engine's to hand back, not an earlier run's
// leftover. An engine that has ended holds nothing, whatever its name and
// whoever has its process id now.
bool HeldByRunningEngine(const std::string& snapshot_path, const Snapshot& s);
// The engine that holds the mark beside the record at snapshot_path now,
// when one does (another process, or another descriptor of this one): its
// process id as the record names it, 0 when the record does not say.
std::optional<int64_t> MarkHolder(const std::string& snapshot_path);

// A record of the adapters now: version 1, this process, not applied.
Snapshot TakeSnapshot(const std::vector<Adapter>& adapters);
// The family as a record keeps it: the non-loopback servers as "static",
// or "dhcp" when none remain.
FamilyState familyState(const std::vector<std::string>& addrs);

// Errors: ErrNoSnapshot (missing file, tested with Is), "reading snapshot:
// <cause>", "parsing snapshot {:?}: <cause>", "snapshot {:?} has version {},
// want 1".
[[nodiscard]] Result<Snapshot> LoadSnapshot(const std::string& path);
// The record's lock, held while the value lives, by whoever reads the
// record, changes adapters' DNS and writes the record back, so a command and
// the engine doing that at once never lose each other's change. Waits 10
// seconds, then "another process has been changing the DNS snapshot for 10
// seconds (<path>.lock is held)".
[[nodiscard]] Result<FileLock> LockSnapshot(const std::string& path);
// LoadSnapshot, refusing in an elevated process a file that a standard user
// can change: such a record could point the machine's DNS anywhere. Errors
// as LoadSnapshot, and "the DNS snapshot {:?} can be changed without
// administrator rights, ..." with the fix.
[[nodiscard]] Result<Snapshot> LoadTrustedSnapshot(const std::string& path);
// A missing file is success. Error: "removing snapshot: <cause>".
[[nodiscard]] Status RemoveSnapshot(const std::string& path);
// What is left of a record once every adapter present was given its DNS
// back: the file is removed when none was absent; otherwise it keeps the
// absent adapters alone (still applied), so the servers an unplugged
// adapter had are given back when it returns, by the engine's next start
// or -restore-dns, rather than lost. Errors: RemoveSnapshot's, or "keeping
// the DNS of adapters that are absent: <cause>".
[[nodiscard]] Status KeepAbsent(const std::string& path, const Snapshot& restored,
                                const std::vector<AdapterState>& absent);
// "Brisel\dns-snapshot.json" in the user's roaming folder. Error: "locating
// config dir: <cause>".
[[nodiscard]] Result<std::string> DefaultSnapshotPath();

// Puts one family of the live adapter back to the recorded state: its
// static servers when the mode is "static" with a parsable server, else DHCP;
// then the NameServer value as it was found, in its own form (or none),
// when the record kept it.
[[nodiscard]] Status RestoreFamily(const Context& ctx, const Family& f, const Adapter& a, const FamilyState& s);
// Gives an adapter that is not present now its recorded servers for good:
// they are written where the machine keeps them while it is unplugged, so
// it returns with its own servers, with or without Brisel. Errors:
// PutNameServer's.
[[nodiscard]] Status GiveBackAbsent(const AdapterState& a);

}  // namespace brisel::netcfg
