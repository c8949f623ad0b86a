// Page warnings: the passes a person gives by choosing "show anyway" on a
// sign-in, scam or new-site warning (single-use tokens bound to one host
// and kind, 30 minutes each, and the file page-warnings.json of passes kept
// for good), the warning elements, and which hosts never get the scam one.
// Thread safety: Dismissals guards both maps with its own lock and writes
// its file outside it; the rest works on its caller's data.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::webproxy {

inline constexpr std::string_view kSignIn = "sign-in", kScam = "scam", kNewSite = "new-site";
inline constexpr std::string_view kShowAnywayPath = "/.well-known/brisel/show-anyway";

class Dismissals {
 public:
  static constexpr size_t kMaxHosts = 4096, kMaxTokens = 4096;
  // Loads the passes from path (empty: kept in memory only).
  explicit Dismissals(std::string path);
  bool has(std::string_view host, std::string_view kind) const;
  // A fresh token for one pass; empty when none can be issued.
  std::string issue(std::string_view host, std::string_view kind, Time now);
  // The warning kind the token passes, when it is good for host now.
  std::optional<std::string> redeem(std::string_view host, std::string_view token, Time now);

 private:
  struct Pending {
    std::string host, kind;
    Time until;
  };
  std::string path_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::unordered_map<std::string, Time>> sites_;  // guarded by mu_
  std::unordered_map<std::string, Pending> tokens_;                                // guarded by mu_
};

// Writes the bytes readable by the system, administrators and the running
// account only, replacing path whole.
[[nodiscard]] Status writePrivate(const std::string& path, std::string_view data);

// Whether a host never gets the scam warning (security-software makers and
// official brand sites).
bool scamExempt(std::string_view host);

// The warning prelude filled with the pass address, in place of __KEEP__.
std::string withKeep(std::string_view script, std::string_view passURL);
std::string loginTag(std::string_view claimsJSON, std::string_view nonce, std::string_view passURL);
std::string scamTag(std::string_view nonce, std::string_view passURL);
std::string newSiteTag(std::string_view site, Time registered, std::string_view nonce, std::string_view passURL);

}  // namespace brisel::webproxy
