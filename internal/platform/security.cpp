#include "internal/platform/security.h"

#include <algorithm>
#include <array>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

// The machine's own account domain (S-1-5-21-x-y-z), fixed for the
// simulated machine so that SIDs read the same in every run.
constexpr const char* kMachineDomain = "S-1-5-21-2914567438-3215681027-1264932841";

struct Alias {
  const char* code;
  const char* sid;  // nullptr: relative to the machine domain, see rid
  uint32_t rid;
};
// SDDL trustee aliases; the first alias of a SID is the one written.
constexpr std::array<Alias, 32> kAliases{{
    {"BA", "S-1-5-32-544", 0}, {"SY", "S-1-5-18", 0},     {"BU", "S-1-5-32-545", 0},
    {"WD", "S-1-1-0", 0},      {"AU", "S-1-5-11", 0},     {"IU", "S-1-5-4", 0},
    {"SU", "S-1-5-6", 0},      {"OW", "S-1-3-4", 0},      {"CO", "S-1-3-0", 0},
    {"CG", "S-1-3-1", 0},      {"BG", "S-1-5-32-546", 0}, {"LS", "S-1-5-19", 0},
    {"NS", "S-1-5-20", 0},     {"AN", "S-1-5-7", 0},      {"NU", "S-1-5-2", 0},
    {"PS", "S-1-5-10", 0},     {"RC", "S-1-5-12", 0},     {"AC", "S-1-15-2-1", 0},
    {"PU", "S-1-5-32-547", 0}, {"AO", "S-1-5-32-548", 0}, {"SO", "S-1-5-32-549", 0},
    {"BO", "S-1-5-32-551", 0}, {"RE", "S-1-5-32-552", 0}, {"RU", "S-1-5-32-554", 0},
    {"RD", "S-1-5-32-555", 0}, {"NO", "S-1-5-32-556", 0}, {"MU", "S-1-5-32-558", 0},
    {"LU", "S-1-5-32-559", 0}, {"ED", "S-1-5-9", 0},      {"WR", "S-1-5-33", 0},
    {"LA", nullptr, 500},      {"LG", nullptr, 501},
}};

std::string AliasSid(const Alias& a) {
  if (a.sid) return a.sid;
  return fmt::format("{}-{}", kMachineDomain, a.rid);
}

// A SID's number: decimal, or hexadecimal after "0x" as SID texts allow.
bool ParseU64(std::string_view s, uint64_t* out) {
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  auto v = hex ? ParseHex<uint64_t>(s.substr(2)) : ParseInt<uint64_t>(s);
  if (!v) return false;
  *out = *v;
  return true;
}

Error BadSid(std::string_view text) {
  return Wrapf(WinErr(kErrorInvalidSid), "parsing SID {}", Quote(text));
}

}  // namespace

Result<Sid> Sid::Parse(std::string_view text) {
  if (text.size() == 2) {
    for (const Alias& a : kAliases) {
      if (EqualFold(text, a.code)) return Sid(AliasSid(a));
    }
    return Fail(BadSid(text));
  }
  if (text.size() < 4 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return Fail(BadSid(text));
  std::vector<std::string> parts = Split(text.substr(2), "-");
  // revision, authority, then 0 to 15 sub-authorities
  if (parts.size() < 2 || parts.size() > 17 || parts[0] != "1") return Fail(BadSid(text));
  uint64_t authority = 0;
  if (!ParseU64(parts[1], &authority) || authority >= (uint64_t{1} << 48)) return Fail(BadSid(text));
  std::string out = fmt::format("S-1-{}", authority);
  for (size_t i = 2; i < parts.size(); ++i) {
    uint64_t v = 0;
    if (!ParseU64(parts[i], &v) || v > 0xFFFFFFFFu || parts[i].starts_with("0x")) return Fail(BadSid(text));
    out += fmt::format("-{}", v);
  }
  return Sid(std::move(out));
}

Result<Sid> WellKnownSid(WellKnown which) {
  const char* text = "";
  switch (which) {
    case WellKnown::kAdministrators: text = "S-1-5-32-544"; break;
    case WellKnown::kLocalSystem: text = "S-1-5-18"; break;
    case WellKnown::kUsers: text = "S-1-5-32-545"; break;
    case WellKnown::kEveryone: text = "S-1-1-0"; break;
    case WellKnown::kAuthenticatedUsers: text = "S-1-5-11"; break;
    case WellKnown::kInteractive: text = "S-1-5-4"; break;
    case WellKnown::kService: text = "S-1-5-6"; break;
    case WellKnown::kOwnerRights: text = "S-1-3-4"; break;
    case WellKnown::kCreatorOwner: text = "S-1-3-0"; break;
    case WellKnown::kTrustedInstaller:
      text = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
      break;
  }
  return Sid::Parse(text);
}

Sid LocalAccountSid(uint32_t rid) {
  return Sid::Parse(fmt::format("{}-{}", kMachineDomain, rid)).value();
}

// The SDDL alias of a SID, or empty.
std::string SddlAliasOf(const Sid& sid) {
  for (const Alias& a : kAliases) {
    if (AliasSid(a) == sid.String()) return a.code;
  }
  return "";
}

Ace Allow(const Sid& sid, uint32_t mask, uint8_t flags) {
  Ace a;
  a.type = AceType::kAccessAllowed;
  a.flags = flags;
  a.mask = mask;
  a.sid = sid;
  return a;
}

Ace Deny(const Sid& sid, uint32_t mask, uint8_t flags) {
  Ace a = Allow(sid, mask, flags);
  a.type = AceType::kAccessDenied;
  return a;
}

uint32_t MapGenericFileRights(uint32_t mask) {
  uint32_t out = mask & ~(rights::kGenericAll | rights::kGenericRead | rights::kGenericWrite |
                          rights::kGenericExecute);
  if (mask & rights::kGenericAll) out |= rights::kFileAllAccess;
  if (mask & rights::kGenericRead) out |= rights::kFileGenericRead;
  if (mask & rights::kGenericWrite) out |= rights::kFileGenericWrite;
  if (mask & rights::kGenericExecute) out |= rights::kFileGenericExecute;
  return out;
}

SecurityDescriptor SecurityDescriptor::WithDacl(Acl acl, bool is_protected) {
  SecurityDescriptor sd;
  sd.control = sd_control::kDaclPresent | (is_protected ? sd_control::kDaclProtected : 0);
  sd.dacl = std::move(acl);
  return sd;
}

SecurityDescriptor SecurityDescriptor::WithNullDacl() {
  SecurityDescriptor sd;
  sd.control = sd_control::kDaclPresent;
  return sd;
}

bool Token::Holds(const Sid& sid) const {
  return sid == user || std::find(groups.begin(), groups.end(), sid) != groups.end();
}

bool Token::HoldsForDeny(const Sid& sid) const {
  return Holds(sid) || std::find(deny_only.begin(), deny_only.end(), sid) != deny_only.end();
}

Token StandardUserToken(const Sid& user) {
  Token t;
  t.user = user;
  for (WellKnown w : {WellKnown::kUsers, WellKnown::kEveryone, WellKnown::kAuthenticatedUsers,
                      WellKnown::kInteractive}) {
    t.groups.push_back(WellKnownSid(w).value());
  }
  return t;
}

Token AdministratorToken(const Sid& user) {
  Token t = StandardUserToken(user);
  t.groups.push_back(WellKnownSid(WellKnown::kAdministrators).value());
  t.elevated = true;
  return t;
}

Token SystemToken() {
  Token t;
  t.user = WellKnownSid(WellKnown::kLocalSystem).value();
  for (WellKnown w : {WellKnown::kAdministrators, WellKnown::kEveryone, WellKnown::kAuthenticatedUsers}) {
    t.groups.push_back(WellKnownSid(w).value());
  }
  t.elevated = true;
  return t;
}

namespace {

// Whether an entry takes part in an access check, and as allow or deny.
enum class Effect { kNone, kAllow, kDeny };

Effect EffectOf(const Ace& ace) {
  if (ace.flags & ace_flags::kInheritOnly) return Effect::kNone;
  switch (ace.type) {
    case AceType::kAccessAllowed: return Effect::kAllow;
    case AceType::kAccessDenied: return Effect::kDeny;
    // An object entry without an object type applies to the whole object.
    case AceType::kAccessAllowedObject:
      return ace.object_guid.empty() ? Effect::kAllow : Effect::kNone;
    case AceType::kAccessDeniedObject:
      return ace.object_guid.empty() ? Effect::kDeny : Effect::kNone;
    default: return Effect::kNone;
  }
}

}  // namespace

uint32_t EffectiveRights(const SecurityDescriptor& sd, const Token& token) {
  if (!sd.DaclPresent() || !sd.dacl) return rights::kFileAllAccess;
  const Sid owner_rights = WellKnownSid(WellKnown::kOwnerRights).value();
  const bool is_owner = sd.owner && token.Holds(*sd.owner);
  bool has_owner_rights = false;
  for (const Ace& ace : *sd.dacl) {
    if (ace.sid == owner_rights && EffectOf(ace) != Effect::kNone) has_owner_rights = true;
  }
  uint32_t granted = 0;
  uint32_t denied = 0;
  if (is_owner && !has_owner_rights) granted |= rights::kReadControl | rights::kWriteDac;
  for (const Ace& ace : *sd.dacl) {
    Effect e = EffectOf(ace);
    if (e == Effect::kNone) continue;
    const bool holds = e == Effect::kDeny ? token.HoldsForDeny(ace.sid) : token.Holds(ace.sid);
    if (!holds && !(is_owner && ace.sid == owner_rights)) continue;
    uint32_t m = MapGenericFileRights(ace.mask);
    if (e == Effect::kAllow) {
      granted |= m & ~denied;
    } else {
      denied |= m & ~granted;
    }
  }
  return granted;
}

bool AccessCheck(const SecurityDescriptor& sd, const Token& token, uint32_t desired) {
  uint32_t want = MapGenericFileRights(desired & ~rights::kMaximumAllowed);
  return (EffectiveRights(sd, token) & want) == want;
}

}  // namespace brisel::platform
