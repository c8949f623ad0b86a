// The guard on the machine's hosts file: a line there answers a name before
// any DNS server is asked, so it routes around every blocklist. The guard
// reads the file, keeps a baseline of its entries ("hosts-baseline.json"
// beside the settings file), reports the entries added and removed since,
// singles out the added ones that send a name to a real address, and takes
// given entries out again after keeping a copy of the file.
// Thread safety: no state of its own; two Reverts of one file must not run
// at once (each rewrites the whole file from what it read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::hostsguard {

inline constexpr ErrorKind ErrNoBaseline{"no hosts file baseline on disk"};

// A line longer than this gives no entries; reading goes on after it.
inline constexpr size_t kMaxLineBytes = size_t{1} << 20;
// The largest hosts file read; a bigger one is reported as unreadable.
inline constexpr size_t kMaxHostsBytes = size_t{64} << 20;

// One name of the hosts file.
struct Entry {
  std::string Addr;  // the line's address exactly as written
  std::string Host;  // lower case, one trailing dot removed
  int64_t Line = 0;  // 1-based line number; 0 when unknown

  // "<addr> <host>": two entries are the same when their keys are equal.
  std::string Key() const { return Addr + " " + Host; }
  // Whether the address is a real one: it parses and is neither loopback
  // (127.0.0.0/8, ::1) nor unspecified (0.0.0.0, ::), IPv4-mapped forms
  // included. A name pointed at such an address is blocked, not redirected.
  bool Redirects() const;
  bool operator==(const Entry&) const = default;
};

// The baseline, the file hosts-baseline.json: {taken_at, entries (null when
// none; each {addr, host, line (left out when 0)}), version (1)}, indented
// by two spaces, without a newline after the closing brace.
struct Snapshot {
  Time TakenAt;
  std::vector<Entry> Entries;
  int Version = 1;

  // A baseline whose time is the zero time counts as none.
  bool Taken() const { return !TakenAt.IsZero(); }
  // Writes the file atomically, creating its folder. Errors: "creating the
  // baseline directory: <cause>", the atomic write's "writing {:?}: <cause>".
  [[nodiscard]] Status Save(const std::string& path) const;
};

// The result of one inspection.
struct State {
  std::string Path;
  std::vector<Entry> Entries;    // every entry now in the file
  std::vector<Entry> Added;      // not in the baseline, in file order
  std::vector<Entry> Removed;    // baseline entries now gone, baseline order
  std::vector<Entry> Redirects;  // the added entries that redirect
  bool Exists = false;
  bool HasBaseline = false;

  bool Clean() const { return Added.empty() && Removed.empty(); }
};

// The hosts file: drivers\etc\hosts in the system folder, as the platform's
// known folders name it (never the environment, which the caller's process
// may have been started with doctored). A native path; errors carry the
// platform's WinError.
[[nodiscard]] Result<std::string> Path();

// The entries of hosts-file text. Lines end at "\n" (a "\r" before it is
// dropped) and are numbered from 1; text from the first "#" is a comment;
// a line whose first field is an IP address gives one entry per further
// field. A line over kMaxLineBytes gives none and the next line is read.
std::vector<Entry> Parse(std::string_view content);

// A baseline of the file now; a missing file gives one without entries.
// Error: "reading {:?}: <cause>" (path).
[[nodiscard]] Result<Snapshot> Take(const std::string& path);
// hosts-baseline.json in the folder of the given file (the settings file).
std::string SnapshotPath(const std::string& settings_path);
// Errors: ErrNoBaseline (missing file; compare with Is), "reading the
// baseline: <cause>", "parsing the baseline {:?}: <cause>", "baseline {:?}
// has version {}, want 1".
[[nodiscard]] Result<Snapshot> LoadSnapshot(const std::string& path);

// Compares the file with the baseline (none when not Taken). A missing file
// is no error: Exists false and nothing else. Error: "reading {:?}:
// <cause>" (path) when the file exists but cannot be read.
[[nodiscard]] Result<State> Inspect(const std::string& path, const Snapshot& baseline);

// The path of the copy Revert keeps: the hosts path and ".brisel-backup".
std::string BackupPath(const std::string& path);

// Takes the given entries out of the file and returns the number of names
// removed; a line left without names goes, comment and ending included,
// and every other byte stays as it was (line endings too). When something
// is removed, the whole file as read is first copied to BackupPath, then
// the new text replaces the file atomically (a temporary beside it renamed
// over it, the file's permission bits kept), so a crash leaves the old
// file or the new one, never a part. Nothing to remove writes nothing.
// Nothing is written when the file or its copy would land outside the
// machine (platform::CheckChangeable).
// Errors: "reading {:?}: <cause>", "not changing {:?}: <cause>", "saving a
// copy of {:?} before changing it: <cause>" (the file untouched), "writing
// {:?} (are you elevated?): <cause>".
[[nodiscard]] Result<int> Revert(const std::string& path, const std::vector<Entry>& entries);

// "<host> -> <addr>" for each entry, for people.
std::vector<std::string> Describe(const std::vector<Entry>& entries);

}  // namespace brisel::hostsguard
