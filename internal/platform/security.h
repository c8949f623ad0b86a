// Windows security as values: security identifiers, access entries and
// lists, security descriptors with their control flags, the SDDL text form
// both ways, and the access check that decides what a token may do with an
// object. Everything here is plain data and pure functions, the same on
// every build; the descriptors of files are read and written through
// file_security.h.
// Thread safety: values and pure functions, safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brisel::platform {

// A security identifier in its string form, kept normalised ("S-1-5-32-544",
// upper-case "S", decimal sub-authorities). Compare with ==.
class Sid {
 public:
  Sid() = default;
  // Parses "S-1-..." text or an SDDL alias ("BA", "SY"...). Errors carry
  // WinError 1337 (the security ID structure is invalid).
  [[nodiscard]] static Result<Sid> Parse(std::string_view text);

  const std::string& String() const { return text_; }
  bool Empty() const { return text_.empty(); }
  friend bool operator==(const Sid&, const Sid&) = default;
  friend auto operator<=>(const Sid&, const Sid&) = default;

 private:
  explicit Sid(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The well-known identifiers the system uses.
enum class WellKnown {
  kAdministrators,      // S-1-5-32-544, BUILTIN\Administrators
  kLocalSystem,         // S-1-5-18, NT AUTHORITY\SYSTEM
  kUsers,               // S-1-5-32-545, BUILTIN\Users
  kEveryone,            // S-1-1-0
  kAuthenticatedUsers,  // S-1-5-11
  kInteractive,         // S-1-5-4
  kService,             // S-1-5-6
  kOwnerRights,         // S-1-3-4
  kCreatorOwner,        // S-1-3-0
  kTrustedInstaller,    // S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464
};
// Creates a well-known identifier by its type (CreateWellKnownSid). The
// simulation never fails; a Win32 build may (the callers word the failure).
[[nodiscard]] Result<Sid> WellKnownSid(WellKnown which);

// The SID of a local account of this machine with the given relative id
// (S-1-5-21-<machine>-<rid>).
Sid LocalAccountSid(uint32_t rid);

// Access rights (winnt.h values).
namespace rights {
inline constexpr uint32_t kFileReadData = 0x0001;        // list folder
inline constexpr uint32_t kFileWriteData = 0x0002;       // add file
inline constexpr uint32_t kFileAppendData = 0x0004;      // add subfolder
inline constexpr uint32_t kFileReadEa = 0x0008;
inline constexpr uint32_t kFileWriteEa = 0x0010;
inline constexpr uint32_t kFileExecute = 0x0020;         // traverse
inline constexpr uint32_t kFileDeleteChild = 0x0040;
inline constexpr uint32_t kFileReadAttributes = 0x0080;
inline constexpr uint32_t kFileWriteAttributes = 0x0100;
inline constexpr uint32_t kDelete = 0x00010000;
inline constexpr uint32_t kReadControl = 0x00020000;
inline constexpr uint32_t kWriteDac = 0x00040000;
inline constexpr uint32_t kWriteOwner = 0x00080000;
inline constexpr uint32_t kSynchronize = 0x00100000;
inline constexpr uint32_t kAccessSystemSecurity = 0x01000000;
inline constexpr uint32_t kMaximumAllowed = 0x02000000;
inline constexpr uint32_t kGenericAll = 0x10000000;
inline constexpr uint32_t kGenericExecute = 0x20000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kGenericRead = 0x80000000;

inline constexpr uint32_t kFileAllAccess = 0x001F01FF;
inline constexpr uint32_t kFileGenericRead = 0x00120089;
inline constexpr uint32_t kFileGenericWrite = 0x00120116;
inline constexpr uint32_t kFileGenericExecute = 0x001200A0;
}  // namespace rights

// Maps the generic bits of a mask to the file rights they stand for
// (MapGenericMask with the file mapping); other bits are kept.
uint32_t MapGenericFileRights(uint32_t mask);

// ACE types (the values of the Windows headers) and inheritance flags.
enum class AceType : uint8_t {
  kAccessAllowed = 0,
  kAccessDenied = 1,
  kSystemAudit = 2,
  kAccessAllowedObject = 5,
  kAccessDeniedObject = 6,
  kAccessAllowedCallback = 9,
  kAccessDeniedCallback = 10,
};
namespace ace_flags {
inline constexpr uint8_t kObjectInherit = 0x01;     // OI
inline constexpr uint8_t kContainerInherit = 0x02;  // CI
inline constexpr uint8_t kNoPropagate = 0x04;       // NP
inline constexpr uint8_t kInheritOnly = 0x08;       // IO
inline constexpr uint8_t kInherited = 0x10;         // ID
}  // namespace ace_flags

// One access entry. Object entries keep their GUID texts as read.
struct Ace {
  AceType type = AceType::kAccessAllowed;
  uint8_t flags = 0;
  uint32_t mask = 0;
  Sid sid;
  std::string object_guid;            // object entries only
  std::string inherited_object_guid;  // object entries only
  friend bool operator==(const Ace&, const Ace&) = default;
};
using Acl = std::vector<Ace>;

// An allow or deny entry for a trustee.
Ace Allow(const Sid& sid, uint32_t mask, uint8_t flags = 0);
Ace Deny(const Sid& sid, uint32_t mask, uint8_t flags = 0);

// Security descriptor control bits (SECURITY_DESCRIPTOR_CONTROL).
namespace sd_control {
inline constexpr uint16_t kOwnerDefaulted = 0x0001;
inline constexpr uint16_t kGroupDefaulted = 0x0002;
inline constexpr uint16_t kDaclPresent = 0x0004;
inline constexpr uint16_t kDaclDefaulted = 0x0008;
inline constexpr uint16_t kDaclAutoInheritReq = 0x0100;
inline constexpr uint16_t kDaclAutoInherited = 0x0400;
inline constexpr uint16_t kDaclProtected = 0x1000;
inline constexpr uint16_t kSelfRelative = 0x8000;
}  // namespace sd_control

// A security descriptor. The access list has three states, as on Windows:
// absent (kDaclPresent clear), null (present without a list: everyone may
// do anything) and a list (present, possibly empty: nobody may do anything).
struct SecurityDescriptor {
  std::optional<Sid> owner;
  std::optional<Sid> group;
  uint16_t control = 0;
  std::optional<Acl> dacl;  // meaningful only when kDaclPresent is set

  bool DaclPresent() const { return (control & sd_control::kDaclPresent) != 0; }
  bool NullDacl() const { return DaclPresent() && !dacl.has_value(); }
  bool Protected() const { return (control & sd_control::kDaclProtected) != 0; }
  bool DaclDefaulted() const { return (control & sd_control::kDaclDefaulted) != 0; }

  // A descriptor holding this list as present and not defaulted.
  static SecurityDescriptor WithDacl(Acl acl, bool is_protected);
  // A descriptor with a null list.
  static SecurityDescriptor WithNullDacl();
  friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// SDDL text both ways. Supported: "O:", "G:", "D:" with the flags P, AI, AR
// and NO_ACCESS_CONTROL (null list); entries of the types A, D, OA, OD with
// the flags OI CI NP IO ID, rights as codes (GA GR GW GX RC SD WD WO FA FR
// FW FX KA KR KW KX CC DC LC SW RP WP DT LO CR) or a hex/decimal number, and
// trustees as "S-1-..." or the usual two-letter aliases. The defaulted
// control bits are not part of SDDL and are never written. Parse errors
// carry WinError 1336 (invalid access list) or 1337 (invalid SID) and name
// the offending text.
[[nodiscard]] Result<SecurityDescriptor> ParseSddl(std::string_view text);
// Writes the canonical text (owner, group, then the list); aliases and
// right codes are used where Windows uses them, other masks as "0x..".
std::string ToSddl(const SecurityDescriptor& sd);

// A token: the account and the groups it holds for access checks.
struct Token {
  Sid user;
  std::vector<Sid> groups;  // enabled groups, Everyone etc. included
  bool elevated = false;    // holds Administrators enabled
  // Groups that count only for deny entries (a filtered administrator
  // token's Administrators).
  std::vector<Sid> deny_only;

  bool Holds(const Sid& sid) const;
  // Holds the group enabled or for deny entries only.
  bool HoldsForDeny(const Sid& sid) const;
};
// A standard user: their own SID plus Users, Everyone, Authenticated Users
// and INTERACTIVE.
Token StandardUserToken(const Sid& user);
// An elevated administrator: a standard user's groups plus Administrators.
Token AdministratorToken(const Sid& user);
// The local system account: SYSTEM, Administrators, Everyone, Authenticated
// Users.
Token SystemToken();

// The rights a token gets from a descriptor (as MAXIMUM_ALLOWED): a null or
// absent list grants everything; otherwise entries are taken in order
// (inherit-only ones skipped, generic bits mapped to file rights), a deny
// entry keeps its bits from being granted later, an allow entry grants
// bits not denied before. The owner implicitly gets read-control and
// write-access-list unless the list holds an OWNER RIGHTS entry, which then
// gives the owner its rights instead. Privileges are not considered.
uint32_t EffectiveRights(const SecurityDescriptor& sd, const Token& token);
// Whether every right of `desired` (generic bits mapped) is granted.
bool AccessCheck(const SecurityDescriptor& sd, const Token& token, uint32_t desired);

}  // namespace brisel::platform
