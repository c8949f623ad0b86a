// SDDL text both ways (ConvertStringSecurityDescriptorToSecurityDescriptor
// and back), for the subset of descriptors that file access lists use.
#include <array>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/security.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {

std::string SddlAliasOf(const Sid& sid);  // security.cpp

namespace {

struct RightCode {
  const char* code;
  uint32_t mask;
};
// Whole-mask aliases, tried first when writing.
constexpr std::array<RightCode, 7> kWholeRights{{
    {"FA", rights::kFileAllAccess}, {"FR", rights::kFileGenericRead},
    {"FW", rights::kFileGenericWrite}, {"FX", rights::kFileGenericExecute},
    {"KA", 0x000F003F}, {"KR", 0x00020019}, {"KW", 0x00020006},
}};
// Single-bit codes, in the order Windows writes them (sc sdshow prints a
// service's rights as CCDCLCSWRPWPDTLOCRSDRCWDWO).
constexpr std::array<RightCode, 17> kBitRights{{
    {"GA", rights::kGenericAll}, {"GR", rights::kGenericRead}, {"GW", rights::kGenericWrite},
    {"GX", rights::kGenericExecute}, {"CC", 0x1}, {"DC", 0x2}, {"LC", 0x4}, {"SW", 0x8}, {"RP", 0x10},
    {"WP", 0x20}, {"DT", 0x40}, {"LO", 0x80}, {"CR", 0x100}, {"SD", rights::kDelete},
    {"RC", rights::kReadControl}, {"WD", rights::kWriteDac}, {"WO", rights::kWriteOwner},
}};

struct FlagCode {
  const char* code;
  uint8_t flag;
};
constexpr std::array<FlagCode, 5> kAceFlags{{
    {"OI", ace_flags::kObjectInherit}, {"CI", ace_flags::kContainerInherit},
    {"NP", ace_flags::kNoPropagate}, {"IO", ace_flags::kInheritOnly}, {"ID", ace_flags::kInherited},
}};

Error BadAcl(std::string_view what, std::string_view text) {
  return Wrapf(WinErr(kErrorInvalidAcl), "{} {}", what, Quote(text));
}

Result<uint32_t> ParseRights(std::string_view s) {
  if (s.starts_with("0x") || s.starts_with("0X") || (!s.empty() && s[0] >= '0' && s[0] <= '9')) {
    const bool hex = s.starts_with("0x") || s.starts_with("0X");
    auto v = hex ? ParseHex<uint32_t>(s.substr(2)) : ParseInt<uint32_t>(s);
    if (!v) return Fail(BadAcl("bad access mask", s));
    return *v;
  }
  if (s.size() % 2 != 0) return Fail(BadAcl("bad access mask", s));
  uint32_t mask = 0;
  for (size_t i = 0; i < s.size(); i += 2) {
    std::string_view code = s.substr(i, 2);
    bool found = false;
    for (const RightCode& r : kWholeRights) {
      if (EqualFold(code, r.code)) mask |= r.mask, found = true;
    }
    for (const RightCode& r : kBitRights) {
      if (!found && EqualFold(code, r.code)) mask |= r.mask, found = true;
    }
    if (!found) return Fail(BadAcl("unknown access right", code));
  }
  return mask;
}

Result<uint8_t> ParseAceFlags(std::string_view s) {
  if (s.size() % 2 != 0) return Fail(BadAcl("bad entry flags", s));
  uint8_t flags = 0;
  for (size_t i = 0; i < s.size(); i += 2) {
    std::string_view code = s.substr(i, 2);
    bool found = false;
    for (const FlagCode& f : kAceFlags) {
      if (EqualFold(code, f.code)) flags |= f.flag, found = true;
    }
    if (!found) return Fail(BadAcl("unknown entry flag", code));
  }
  return flags;
}

Result<AceType> ParseAceType(std::string_view s) {
  if (EqualFold(s, "A")) return AceType::kAccessAllowed;
  if (EqualFold(s, "D")) return AceType::kAccessDenied;
  if (EqualFold(s, "OA")) return AceType::kAccessAllowedObject;
  if (EqualFold(s, "OD")) return AceType::kAccessDeniedObject;
  return Fail(BadAcl("unsupported entry type", s));
}

// One "(type;flags;rights;guid;guid;sid)" body, without the parentheses.
Result<Ace> ParseAce(std::string_view body) {
  std::vector<std::string> f = Split(body, ";");
  if (f.size() != 6) return Fail(BadAcl("bad access entry", body));
  Ace ace;
  auto type = ParseAceType(f[0]);
  if (!type) return Fail(type.error());
  auto flags = ParseAceFlags(f[1]);
  if (!flags) return Fail(flags.error());
  auto mask = ParseRights(f[2]);
  if (!mask) return Fail(mask.error());
  bool object = *type == AceType::kAccessAllowedObject || *type == AceType::kAccessDeniedObject;
  if (!object && (!f[3].empty() || !f[4].empty())) return Fail(BadAcl("bad access entry", body));
  auto sid = Sid::Parse(f[5]);
  if (!sid) return Fail(sid.error());
  ace.type = *type;
  ace.flags = *flags;
  ace.mask = *mask;
  ace.object_guid = f[3];
  ace.inherited_object_guid = f[4];
  ace.sid = *sid;
  return ace;
}

// The body of "D:": flags, then entries.
Status ParseDacl(std::string_view s, SecurityDescriptor* sd) {
  sd->control |= sd_control::kDaclPresent;
  size_t i = 0;
  bool null_dacl = false;
  while (i < s.size() && s[i] != '(') {
    std::string_view rest = s.substr(i);
    if (rest.starts_with("NO_ACCESS_CONTROL")) {
      null_dacl = true;
      i += 17;
    } else if (rest.starts_with("P")) {
      sd->control |= sd_control::kDaclProtected;
      i += 1;
    } else if (rest.starts_with("AI")) {
      sd->control |= sd_control::kDaclAutoInherited;
      i += 2;
    } else if (rest.starts_with("AR")) {
      sd->control |= sd_control::kDaclAutoInheritReq;
      i += 2;
    } else {
      return Fail(BadAcl("bad access list flags", s));
    }
  }
  Acl acl;
  while (i < s.size()) {
    if (s[i] != '(') return Fail(BadAcl("bad access list", s));
    size_t close = s.find(')', i);
    if (close == std::string_view::npos) return Fail(BadAcl("unterminated access entry", s.substr(i)));
    auto ace = ParseAce(s.substr(i + 1, close - i - 1));
    if (!ace) return Fail(ace.error());
    acl.push_back(std::move(*ace));
    i = close + 1;
  }
  if (null_dacl && !acl.empty()) return Fail(BadAcl("a null access list with entries", s));
  if (!null_dacl) sd->dacl = std::move(acl);
  return Ok();
}

// Where the next "X:" section starts at or after `from` (X one of O G D S),
// outside parentheses.
size_t NextSection(std::string_view s, size_t from) {
  int depth = 0;
  for (size_t i = from; i + 1 < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')') --depth;
    if (depth == 0 && s[i + 1] == ':' && std::string_view("OGDS").find(s[i]) != std::string_view::npos) {
      return i;
    }
  }
  return s.size();
}

std::string SidText(const Sid& sid) {
  std::string alias = SddlAliasOf(sid);
  return alias.empty() ? sid.String() : alias;
}

std::string RightsText(uint32_t mask) {
  for (const RightCode& r : kWholeRights) {
    if (mask == r.mask && mask != 0) return r.code;
  }
  std::string out;
  uint32_t left = mask;
  for (const RightCode& r : kBitRights) {
    if (left & r.mask) {
      out += r.code;
      left &= ~r.mask;
    }
  }
  if (left == 0 && mask != 0) return out;
  return fmt::format("{:#x}", mask);
}

std::string AceText(const Ace& ace) {
  std::string type;
  switch (ace.type) {
    case AceType::kAccessAllowed: type = "A"; break;
    case AceType::kAccessDenied: type = "D"; break;
    case AceType::kAccessAllowedObject: type = "OA"; break;
    case AceType::kAccessDeniedObject: type = "OD"; break;
    default: type = fmt::format("{:#x}", static_cast<int>(ace.type)); break;
  }
  std::string flags;
  for (const FlagCode& f : kAceFlags) {
    if (ace.flags & f.flag) flags += f.code;
  }
  return fmt::format("({};{};{};{};{};{})", type, flags, RightsText(ace.mask), ace.object_guid,
                     ace.inherited_object_guid, SidText(ace.sid));
}

}  // namespace

Result<SecurityDescriptor> ParseSddl(std::string_view text) {
  SecurityDescriptor sd;
  size_t i = NextSection(text, 0);
  if (i != 0 && !TrimSpace(text).empty()) return Fail(BadAcl("bad security descriptor", text));
  while (i < text.size()) {
    char section = text[i];
    size_t end = NextSection(text, i + 2);
    std::string_view body = text.substr(i + 2, end - i - 2);
    if (section == 'O' || section == 'G') {
      auto sid = Sid::Parse(body);
      if (!sid) return Fail(sid.error());
      (section == 'O' ? sd.owner : sd.group) = *sid;
    } else if (section == 'D') {
      if (auto st = ParseDacl(body, &sd); !st) return Fail(st.error());
    }  // "S:" (the audit list) is read past: the system never uses it.
    i = end;
  }
  return sd;
}

std::string ToSddl(const SecurityDescriptor& sd) {
  std::string out;
  if (sd.owner) out += "O:" + SidText(*sd.owner);
  if (sd.group) out += "G:" + SidText(*sd.group);
  if (sd.DaclPresent()) {
    out += "D:";
    if (sd.Protected()) out += "P";
    if (sd.control & sd_control::kDaclAutoInheritReq) out += "AR";
    if (sd.control & sd_control::kDaclAutoInherited) out += "AI";
    if (!sd.dacl) {
      out += "NO_ACCESS_CONTROL";
    } else {
      for (const Ace& ace : *sd.dacl) out += AceText(ace);
    }
  }
  return out;
}

}  // namespace brisel::platform
