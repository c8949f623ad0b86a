// Pointing every account's WinINet proxy settings at the web filter and
// putting them back exactly: the connection blob, the record of what each
// account had before (RouteSnapshot, kept in web-filter-route.json so that
// a run that dies without undoing is undone by the next start), one routing
// pass over the loaded hives, and the recovery operations the engine calls
// while the filter does not run. Nothing here logs; errors are values.
// Thread safety: no state between calls, but two calls must never work on
// the same hives at once: callers serialise them (the router's lock, the
// engine's web-filter lock).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file_lock.h"
#include "internal/base/time.h"

namespace brisel::webproxy {

inline constexpr ErrorKind ErrNoAccounts{"no signed-in user account was found to route"};
inline constexpr ErrorKind ErrNoRouteSnapshot{"no proxy route snapshot"};
inline constexpr ErrorKind ErrRouteUndecodable{"the proxy route record cannot be read"};
inline constexpr ErrorKind ErrRouteVersion{"the proxy route record is of another version"};
inline constexpr ErrorKind ErrSignedOut{"the account is signed out"};
inline constexpr ErrorKind ErrNoProfile{"the account has no profile on this machine"};

// The filter's usual listening address, the only one a clean-up without a
// record recognises.
inline constexpr std::string_view kDefaultFilterAddr = "127.0.0.1:7854";
// The pseudo-SID of the machine-wide settings.
inline constexpr std::string_view kMachineSID = "MACHINE";
// The bypass list routing writes.
inline constexpr std::string_view kBypassLocal = "<local>";

// One account's proxy settings as they were before routing.
struct AccountRoute {
  std::string SID;   // account SID, "MACHINE", or an offline mount name
  std::string Name;  // "domain\user", for messages
  uint64_t Enable = 0;
  std::string Server, Override, AutoURL;
  std::string Connection;  // DefaultConnectionSettings bytes
  bool HadConnection = false, HadEnable = false, HadServer = false, HadOverride = false, HadAutoURL = false;
  // An entry of the hive with every Had flag false: restoring it removes all five values.
  static AccountRoute Bare(std::string sid, std::string name) {
    AccountRoute a;
    a.SID = std::move(sid);
    a.Name = std::move(name);
    return a;
  }
  friend bool operator==(const AccountRoute&, const AccountRoute&) = default;
};

// The version of the record file this build writes; a file without one
// (written before versions were kept) is of this version too.
inline constexpr int kRouteVersion = 1;

// The record of one routing.
struct RouteSnapshot {
  int Version = kRouteVersion;
  Time TakenAt;
  std::string Addr;
  std::vector<AccountRoute> Accounts;
  std::vector<std::string> Exempted;  // app containers routing exempted from the loopback restriction
  friend bool operator==(const RouteSnapshot&, const RouteSnapshot&) = default;
};

// --- The connection blob ("DefaultConnectionSettings").
// The blob routing writes: version and change counter from the previous
// blob (70 and 1 when it is shorter than 8 bytes; version 70 when its
// version is 0; the counter wraps), flags 3, the server, the bypass list, an
// empty configuration URL and 32 zero bytes.
std::string ProxyBlob(std::string_view previous, std::string_view server, std::string_view bypass);
// The proxy a blob names, if any (a length that reaches past the end names none).
std::optional<std::string> BlobProxy(std::string_view blob);
// Whether the blob names exactly this proxy with the fixed-proxy flag set.
bool BlobRoutesThrough(std::string_view blob, std::string_view proxy);

// --- Routing.
// The current settings of every routable hive, TakenAt now. Errors: the
// listing's, ErrNoAccounts included.
[[nodiscard]] Result<RouteSnapshot> SnapshotRoute();

// What one routing pass gives: the record to keep (also on failure: it holds
// every account routed before it), the names of the accounts written, and
// the first failure.
struct RoutePass {
  RouteSnapshot Snapshot;
  std::vector<std::string> Names;
  std::optional<Error> Err;
};
// Keeps a grown record (in its file) before an account it names is changed;
// an error stops the pass before that account is touched.
using RouteRecorder = std::function<Status(const RouteSnapshot&)>;
// Points every loaded account that does not point at addr yet at it,
// recording newcomers' earlier settings; recorded accounts keep their first
// entry. Sends the WinINet notification when it wrote anything.
RoutePass RouteMore(std::string_view addr, const RouteSnapshot& snapshot, const RouteRecorder& record = {});

// --- The record file, one base::RecordFile: indented JSON with its version,
// written atomically under its lock and protected from standard users when
// elevated (an elevated stop writes what it holds into every account's
// hive); "<", ">" and "&" inside texts as Unicode escapes; at most 4 MiB.
std::string EncodeRoute(const RouteSnapshot& snapshot);
[[nodiscard]] Result<RouteSnapshot> DecodeRoute(std::string_view text);
// Errors: "creating the snapshot directory: <cause>", "writing the proxy
// route record: <cause>", the lock's.
[[nodiscard]] Status SaveRoute(const std::string& path, const RouteSnapshot& snapshot);
// Errors: ErrNoRouteSnapshot for a missing file, "reading the proxy route
// record: <cause>", "parsing the proxy route record {:?}: <cause>"
// (ErrRouteUndecodable), "proxy route record {:?} has version N, want 1"
// (ErrRouteVersion).
[[nodiscard]] Result<RouteSnapshot> LoadRoute(const std::string& path);
// The record's lock, held across a read, the restores and the write back.
[[nodiscard]] Result<FileLock> LockRoute(const std::string& path);
// A damaged record renamed to "<path>.damaged"; that name.
[[nodiscard]] Result<std::string> MoveRouteAside(const std::string& path);
// A missing file is no error; else "removing {:?}: <cause>".
[[nodiscard]] Status RemoveRoute(const std::string& path);

// --- Recovery while the filter does not run.
// Puts back what the record file says, each account on its own (a hive in
// use fails its account's attempt after a bounded wait, and the rest carry
// on); true when fewer accounts are pending afterwards than it held. The
// file then holds only what is pending, the accounts that failed included
// (it is removed when nothing is); a restore error is returned after that.
// A damaged record is moved aside ("<path>.damaged") and gives false.
[[nodiscard]] Result<bool> RecoverRoute(const std::string& path);
// RecoverRoute, or without a record to act on, clears the loaded hives
// (the machine-wide settings included) whose blob still routes through
// kDefaultFilterAddr and that a record names or that carry this program's
// mark; a proxy someone set there themselves is left alone. The note says
// what was done, empty when nothing was.
[[nodiscard]] Result<std::string> ReleaseRoute(const std::string& path);

}  // namespace brisel::webproxy
