// Browser policy table: from the lockdown switches of the settings' browsers
// section, Policies gives the ordered registry keys under HKEY_LOCAL_MACHINE
// and the values each must hold (Chromium family, Firefox, the Windows
// per-machine proxy). The package also holds the host names of public
// encrypted-DNS resolvers (blocked as list 300) and Firefox's DoH canary.
// Thread safety: all tables are read-only after start-up; safe for
// concurrent use.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisel::dohtable {

// The registry type of a value.
enum class Kind : int {
  String = 0,  // REG_SZ
  DWord = 1,   // REG_DWORD
};

// One value to hold.
struct Value {
  std::string Name{};  // registry value name
  std::string Want{};  // the text itself, or the number in decimal for DWord
  dohtable::Kind Kind = dohtable::Kind::String;
  bool operator==(const Value&) const = default;
};

// One registry key to hold.
struct Browser {
  std::string Name{};           // display name; also names the key in messages
  std::string Key{};            // path below HKEY_LOCAL_MACHINE, no leading "\"
  std::vector<Value> Values{};  // in order
  std::string Note{};           // for people; usually empty
  bool operator==(const Browser&) const = default;
};

// The browser lockdown switches (filled by the settings model).
struct Options {
  bool DoH = false;              // encrypted DNS off and locked
  bool Incognito = false;        // private windows off
  bool Proxy = false;            // proxy held to the system's
  bool ProxyExtensions = false;  // extensions asking for "proxy" blocked
  bool QUIC = false;             // QUIC / HTTP/3 off
  bool WebRTC = false;           // WebRTC kept off private addresses
  bool Notifications = false;    // sites may not ask to notify
  std::vector<std::string> NotificationSites{};  // sites still allowed to notify
  bool SafeBrowsing = false;     // dangerous-site protection held on

  // The eight switches equal and the site lists equal entry by entry.
  bool Same(const Options& o) const;
  // Any of the eight switches on (a site list alone does not count).
  bool Any() const;
};

// The ordered keys and values for these options. Pure.
std::vector<Browser> Policies(const Options& o);

// Policies of only DoH on, computed once at start-up.
const std::vector<Browser>& DoHOnly();
// Policies with all eight switches on and no notification sites.
std::vector<Browser> Full();
// Values no longer written but removed where they still hold exactly the
// listed data.
const std::vector<Browser>& Retired();

// The sites cleaned: trimmed, lower-cased, one leading "www." and one
// trailing "." removed, kept only when a host name of two or more labels,
// first occurrence kept.
std::vector<std::string> notificationSites(const std::vector<std::string>& sites);
// One text value per entry, named "1", "2", ... in order.
std::vector<Value> numbered(const std::vector<std::string>& entries);

// Host-name normal form: white space trimmed, one trailing "." removed,
// lower-cased.
std::string normalize(std::string_view host);

// Firefox's DoH canary domain, in its two spellings (without and with the
// trailing dot).
std::span<const std::string_view> CanaryNames();
// The built-in public DNS-over-HTTPS resolver hosts (60 names).
std::span<const std::string_view> ResolverHosts();

// Whether normalize(name) is the canary domain.
bool IsCanary(std::string_view name);

// The canary names and resolver hosts, normalised, empty ones and repeats
// dropped, sorted in byte order.
std::vector<std::string> All();
// The rule text of list 300 ("||" + host + "^\n" for each name of All) and
// the number of rules. Never fails; ("", 0) when the tables are empty.
std::pair<std::string, int> Rules();

}  // namespace brisel::dohtable
