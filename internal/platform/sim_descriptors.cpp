#include "internal/platform/sim_descriptors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/number.h"
#include "internal/platform/winerror.h"

namespace brisel::platform::sim {
namespace {

Sid Known(WellKnown w) { return WellKnownSid(w).value(); }

Result<Object> FromStatx(const struct statx& sx, const std::string& path) {
  Object o;
  o.path = path;
  o.key = fmt::format("{}:{}", makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino);
  if (sx.stx_mask & STATX_BTIME) o.btime = fmt::format("{}.{:09}", sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  o.dir = S_ISDIR(sx.stx_mode);
  o.link = S_ISLNK(sx.stx_mode);
  o.mount_root = MountRoot(sx);
  if (sx.stx_mask & STATX_MNT_ID) o.mount = sx.stx_mnt_id;
  if (sx.stx_mask & STATX_NLINK) o.names = sx.stx_nlink;
  o.uid = sx.stx_uid;
  o.mode = sx.stx_mode & 07777;
  return o;
}

constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_BTIME | STATX_NLINK | STATX_MNT_ID;

// How many earlier lists an object keeps its mode for.
constexpr std::size_t kMaxWaysBack = 8;

// Rights that a set of POSIX permission bits (rwx) stands for.
uint32_t RightsOfBits(mode_t bits, bool dir) {
  uint32_t r = 0;
  if (bits & 4) r |= rights::kFileGenericRead;
  if (bits & 2) r |= rights::kFileGenericWrite | rights::kDelete | (dir ? rights::kFileDeleteChild : 0);
  if (bits & 1) r |= rights::kFileGenericExecute;
  return r;
}

// The list a file without any stored descriptor has: what its mode means.
// A folder passes its entries down, as a Windows folder's list does, so
// what is made in it later gets the folder's rights.
SecurityDescriptor Synthesize(const Object& o) {
  const uint8_t inherit = o.dir ? ace_flags::kObjectInherit | ace_flags::kContainerInherit : 0;
  Acl acl;
  acl.push_back(Allow(Known(WellKnown::kLocalSystem), rights::kFileAllAccess, inherit));
  acl.push_back(Allow(Known(WellKnown::kAdministrators), rights::kFileAllAccess, inherit));
  if (o.uid != 0) {
    if (uint32_t r = RightsOfBits((o.mode >> 6) & 7, o.dir)) {
      acl.push_back(Allow(OwnerOfUid(o.uid), r | rights::kReadControl | rights::kWriteDac, inherit));
    }
  }
  if (uint32_t r = RightsOfBits(o.mode & 7, o.dir)) {
    acl.push_back(Allow(Known(WellKnown::kUsers), r, inherit));
  }
  SecurityDescriptor sd = SecurityDescriptor::WithDacl(std::move(acl), false);
  sd.owner = OwnerOfUid(o.uid);
  return sd;
}

// The entries a child takes from its folder's list (Windows' inheritance
// rules for files and folders).
Acl InheritFrom(const SecurityDescriptor& parent, bool child_dir) {
  Acl out;
  if (!parent.dacl) return out;
  using namespace ace_flags;
  for (const Ace& ace : *parent.dacl) {
    Ace child = ace;
    if (child_dir && (ace.flags & kContainerInherit)) {
      child.flags = (ace.flags & kNoPropagate) ? 0 : (ace.flags & (kObjectInherit | kContainerInherit));
    } else if (child_dir && (ace.flags & kObjectInherit) && !(ace.flags & kNoPropagate)) {
      child.flags = kObjectInherit | kInheritOnly;
    } else if (!child_dir && (ace.flags & kObjectInherit)) {
      child.flags = 0;
    } else {
      continue;
    }
    child.flags |= kInherited;
    out.push_back(std::move(child));
  }
  return out;
}

mode_t Bits(uint32_t r, bool dir, bool had_exec) {
  mode_t m = 0;
  if (r & rights::kFileReadData) m |= 4;
  if (r & rights::kFileWriteData) m |= 2;
  if ((r & rights::kFileExecute) && (dir || had_exec)) m |= 1;
  return m;
}

}  // namespace

const SimStore& DescriptorStore() {
  static const SimStore store("security/descriptors.json");
  return store;
}

Result<Object> Examine(const std::string& path, bool follow) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, kStatxMask, &sx) != 0) {
    return Fail(FromErrno(errno));
  }
  return FromStatx(sx, path);
}

Result<Object> ExamineFd(int fd, const std::string& path) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, kStatxMask, &sx) != 0) return Fail(FromErrno(errno));
  return FromStatx(sx, path);
}

Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return Fail(FromErrno(errno));
  return std::string(buf);
}

Result<std::optional<SecurityDescriptor>> StoredDescriptor(const Json& store, const Object& o) {
  auto objects = store.find("objects");
  if (objects == store.end() || !objects->is_object()) return std::optional<SecurityDescriptor>();
  auto e = objects->find(o.key);
  if (e == objects->end() || !e->is_object()) return std::optional<SecurityDescriptor>();
  if (e->value("btime", "") != o.btime) return std::optional<SecurityDescriptor>();  // a reused inode
  if (!e->contains("sd")) return std::optional<SecurityDescriptor>();  // only a kept list
  auto sd = ParseSddl(e->value("sd", ""));
  if (!sd) return Fail(Wrapf(WinErr(kErrorInvalidSecurityDescr), "stored descriptor of {}", o.path));
  if (e->value("dacl_defaulted", false)) sd->control |= sd_control::kDaclDefaulted;
  return std::optional<SecurityDescriptor>(std::move(*sd));
}

namespace {

// The object's entry when it is still the object's own (not a reused inode).
const Json* EntryOf(const Json& store, const Object& o) {
  auto objects = store.find("objects");
  if (objects == store.end() || !objects->is_object()) return nullptr;
  auto e = objects->find(o.key);
  if (e == objects->end() || !e->is_object() || e->value("btime", "") != o.btime) return nullptr;
  return &*e;
}

}  // namespace

void PutDescriptor(Json& store, const Object& o, const SecurityDescriptor& explicit_sd) {
  Json e = Json::object();
  e["path"] = o.path;
  e["btime"] = o.btime;
  e["sd"] = ToSddl(explicit_sd);
  if (explicit_sd.DaclDefaulted()) e["dacl_defaulted"] = true;
  if (const Json* old = EntryOf(store, o)) {
    for (const char* k : {"kept", "kept_mode", "back"}) {
      if (old->contains(k)) e[k] = (*old)[k];
    }
  }
  store["objects"][o.key] = std::move(e);
}

std::optional<Acl> KeptList(const Json& store, const Object& o) {
  const Json* e = EntryOf(store, o);
  if (!e || !e->contains("kept")) return std::nullopt;
  auto sd = ParseSddl(e->value("kept", ""));
  if (!sd || !sd->dacl) return std::nullopt;
  return sd->dacl;
}

void KeepOwnList(Json& store, const Object& o) {
  if (KeptList(store, o)) return;
  Json& e = store["objects"][o.key];
  // An entry of another birth time is a file that once had this inode: its
  // list and owner are not this file's, so it starts afresh.
  if (!e.is_object() || e.value("btime", "") != o.btime) e = Json::object();
  e["path"] = o.path;
  e["btime"] = o.btime;
  // A mode a list has already changed is not the object's own: the first
  // way back holds the mode it had before any list reached it.
  Object own = o;
  if (const Json& back = e.contains("back") ? e["back"] : Json(); back.is_array() && !back.empty()) {
    own.mode = static_cast<mode_t>(back[0].value("mode", static_cast<unsigned>(o.mode)) & 07777);
  }
  e["kept"] = ToSddl(Synthesize(own));
  // The list cannot say every bit of the mode (group apart from others,
  // set-id): the mode itself is kept beside it.
  e["kept_mode"] = static_cast<unsigned>(own.mode);
}

std::string ListText(const SecurityDescriptor& sd) {
  return sd.dacl ? ToSddl(SecurityDescriptor::WithDacl(*sd.dacl, false)) : std::string();
}

mode_t ModeAfter(Json& store, const Object& o, const std::string& before, mode_t mode,
                 const SecurityDescriptor& after) {
  const std::string now = ListText(after);
  if (now == before) {
    // A mode the object was given from a list follows that list again (a
    // change killed half-way is brought in line); its own mode stays.
    const Json* e = EntryOf(store, o);
    return e && e->contains("back") ? MirrorMode(after, o) : mode;
  }
  Json& e = store["objects"][o.key];
  if (!e.is_object() || e.value("btime", "") != o.btime) e = Json{{"path", o.path}, {"btime", o.btime}};
  Json& back = e["back"];
  if (!back.is_array()) back = Json::array();
  for (std::size_t i = 0; i < back.size(); ++i) {
    if (back[i].value("list", "") != now) continue;
    // Back to a list it had: the mode it had then, bits a list cannot say
    // included; what was kept after it belonged to the way here.
    auto m = static_cast<mode_t>(back[i].value("mode", 0u) & 07777);
    back.erase(back.begin() + static_cast<std::ptrdiff_t>(i), back.end());
    if (back.empty()) e.erase("back");
    // A way back never opens what the list shuts to everyone: a file made
    // in a blocked folder kept the mode its maker gave it, and that is no
    // mode to block it with again.
    if ((MirrorMode(after, o) & 0777) == 0) m &= ~mode_t{0777};
    // Nor does it open what was shut by hand while the list stood (an
    // administrator made the entry private during a block): a mode that is
    // not the one that list stands for keeps only what both allow.
    if (auto left = ParseSddl(before); left && left->dacl) {
      const mode_t stood = MirrorMode(SecurityDescriptor::WithDacl(*left->dacl, false), o) & 0777;
      if ((mode & 0777) != stood) m &= (mode & 0777) | ~mode_t{0777};
    }
    return m;
  }
  // Back to the list kept as its own with no way back that leads there (it
  // was made while its folder passed down another list): the mode it had
  // when that list was kept, every bit included.
  if (auto kept = KeptList(store, o); kept && e.contains("kept_mode") && back.empty() &&
                                      ListText(SecurityDescriptor::WithDacl(*kept, false)) == now) {
    e.erase("back");
    return static_cast<mode_t>(e.value("kept_mode", 0u) & 07777);
  }
  back.push_back(Json{{"list", before}, {"mode", static_cast<unsigned>(mode)}});
  if (back.size() > kMaxWaysBack) back.erase(back.begin());
  return MirrorMode(after, o);
}

void KeepListsBelow(Json& store, const std::string& dir) {
  WalkBelow(dir, false, [&](const Object& o) {
    // One look at the entry: a store of thousands is searched in turn.
    const Json* e = EntryOf(store, o);
    if (e && e->contains("sd")) {
      auto own = StoredDescriptor(store, o);
      // What has a list of its own passes that down; nothing below it is kept.
      if (!own || (own->has_value() && (*own)->DaclPresent())) return false;
    }
    if (!e || !e->contains("kept")) KeepOwnList(store, o);
    return true;
  });
}

Sid OwnerOfUid(uid_t uid) {
  return uid == 0 ? Known(WellKnown::kAdministrators) : LocalAccountSid(1000 + uid);
}

std::optional<uid_t> UidOfOwner(const Sid& owner) {
  if (owner == Known(WellKnown::kAdministrators) || owner == Known(WellKnown::kLocalSystem) ||
      owner == Known(WellKnown::kTrustedInstaller) || owner == LocalAccountSid(500)) {
    return 0;
  }
  const std::string prefix = LocalAccountSid(0).String();  // "...-0"
  const std::string domain = prefix.substr(0, prefix.size() - 1);
  if (owner.String().starts_with(domain)) {
    const auto rid = ParseInt<uint32_t>(std::string_view(owner.String()).substr(domain.size()), 1000);
    if (rid) return static_cast<uid_t>(*rid - 1000);
  }
  return std::nullopt;
}

namespace {

// The most folders a resolution climbs: far more than any path has, so the
// walk ends even on a path that never reaches "/".
constexpr size_t kMaxAncestors = 4096;

// One object with its own stored descriptor, as the walk up found it.
struct Link {
  Object o;
  std::optional<SecurityDescriptor> own;
  bool Stops() const { return own && own->DaclPresent() && own->Protected(); }
};

// The folder a path lies in, made absolute first so that a relative path
// climbs to "/" like any other; empty at "/".
std::string ParentPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string abs = fs::absolute(fs::path(path), ec).lexically_normal().string();
  if (ec || abs.empty()) return "";
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  if (abs == "/") return "";
  return DirName(abs);
}

// The object's descriptor from its own entry and what its folder passes down.
Resolved Over(const Json& store, const Link& l, const Resolved& parent, bool parent_as_kept) {
  const Object& o = l.o;
  // An empty list of its own that is not protected holds only what the
  // object inherits, as one that has none: a lift inside a folder that was
  // blocked leaves such a list behind, and once that folder is back to the
  // list its mode stood for, the object has its own kept list again.
  const bool own_dacl = l.own && l.own->DaclPresent() &&
                        !(!l.own->Protected() && l.own->dacl && l.own->dacl->empty() && parent.managed &&
                          parent_as_kept);
  Resolved out;
  if (own_dacl) {
    out.sd = *l.own;
    // A folder back to the list its own mode stood for passes nothing down,
    // as a folder without any list does; so a block inside it comes off as
    // it went on, whichever block is lifted first.
    if (!out.sd.Protected() && parent.managed && !parent_as_kept && out.sd.dacl) {
      Acl inherited = InheritFrom(parent.sd, o.dir);
      out.sd.dacl->insert(out.sd.dacl->end(), inherited.begin(), inherited.end());
    }
    out.managed = true;
  } else if (parent.managed) {
    out.sd.control = sd_control::kDaclPresent | sd_control::kDaclAutoInherited;
    out.sd.dacl = InheritFrom(parent.sd, o.dir);
    // What the object had by its own mode stands while its folder passes
    // nothing down, or passes down again only what its own mode stood for.
    if (auto kept = KeptList(store, o); kept && (out.sd.dacl->empty() || parent_as_kept)) {
      out.sd = SecurityDescriptor::WithDacl(std::move(*kept), false);  // as it was, flags and all
    }
    out.managed = true;
  } else {
    out.sd = Synthesize(o);
  }
  out.sd.owner = (l.own && l.own->owner) ? l.own->owner : OwnerOfUid(o.uid);
  return out;
}

}  // namespace

// Climbs from the object to the first folder whose list inherits nothing
// (or to "/"), then resolves back down: a loop with a bound, not a
// recursion, so no path (a relative one, one that never shortens) can
// exhaust the stack. A folder above that cannot be read passes nothing.
Result<Resolved> Resolve(const Json& store, const Object& o) {
  auto own = StoredDescriptor(store, o);
  if (!own) return Fail(own.error());
  std::vector<Link> chain{Link{o, *own}};
  while (!chain.back().Stops() && chain.size() < kMaxAncestors) {
    const std::string up = ParentPath(chain.back().o.path);
    if (up.empty()) break;
    auto po = Examine(up);
    if (!po) break;
    auto pown = StoredDescriptor(store, *po);
    if (!pown) break;
    chain.push_back(Link{std::move(*po), std::move(*pown)});
  }
  Resolved parent;
  bool parent_as_kept = false;  // the folder is back to the list its own mode stood for
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Resolved r = Over(store, *it, parent, parent_as_kept);
    parent_as_kept = r.sd.dacl && KeptList(store, it->o) == r.sd.dacl;
    parent = std::move(r);
  }
  return parent;
}

mode_t MirrorMode(const SecurityDescriptor& sd, const Object& o) {
  const bool had_exec = (o.mode & 0111) != 0;
  Token owner = o.uid == 0 ? AdministratorToken(LocalAccountSid(500)) : StandardUserToken(LocalAccountSid(1000 + o.uid));
  // A standard user who is nobody in particular: only the groups count.
  Token other = StandardUserToken(LocalAccountSid(999999));
  mode_t u = Bits(EffectiveRights(sd, owner), o.dir, had_exec);
  mode_t g = Bits(EffectiveRights(sd, other), o.dir, had_exec);
  return (o.dir ? (o.mode & S_ISVTX) : 0) | (u << 6) | (g << 3) | g;
}

}  // namespace brisel::platform::sim
