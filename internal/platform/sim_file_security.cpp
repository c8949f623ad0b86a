// File descriptors of the simulated machine: the store, the permission
// rules of Windows (administrators, owners, the rights in the list) and the
// POSIX mode kept in step with every change.
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/time.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_descriptors.h"
#include "internal/platform/sim_identity.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

using sim::DescriptorStore;
using sim::Object;

// Whether this process may change the descriptor: administrators may; others
// need to own the object or hold the right.
Status MayChange(const SecurityDescriptor& current, uint32_t right) {
  auto token = ProcessToken();
  if (!token) return Fail(token.error());
  if (token->elevated) return Ok();
  if (current.owner && token->Holds(*current.owner)) return Ok();
  if (EffectiveRights(current, *token) & right) return Ok();
  return Fail(WinErr(kErrorAccessDenied));
}

// An object whose mode may follow a change, with its list and mode from
// before the change.
struct Before {
  Object object;
  std::string list;
};

// The object and, for a folder, everything below it that a change of its
// list can reach, each with its list and mode now. Links, files of several
// names and mounts below are left out (and named in a warning): a mode set
// there would land outside the machine.
std::vector<Before> NoteBefore(const Json& store, const Object& o) {
  std::vector<Before> out;
  auto note = [&](const Object& x) {
    auto r = sim::Resolve(store, x);
    if (r) out.push_back({x, sim::ListText(r->sd)});
    return true;
  };
  note(o);
  if (o.dir) sim::WalkBelow(o.path, true, note);
  return out;
}

// The mode an object gets from the list it has in `store` after a change.
Result<mode_t> WantedMode(Json& store, const Before& b) {
  auto r = sim::Resolve(store, b.object);
  if (!r) return Fail(r.error());
  return sim::ModeAfter(store, b.object, b.list, b.object.mode, r->sd);
}

// The modes a change still has to set, kept in the store beside the lists
// they mirror: {"id", "modes": [{"key", "btime", "path", "mode"}]}.
constexpr const char* kMirror = "mirror";

// Sets the modes a change wrote into the store but a killed process did not
// get to set, so that every entry carries what its list says before anything
// else is noted or changed. An entry that is no longer the object it was
// noted for is passed over.
void FinishMirror(Json& store) {
  auto pending = store.find(kMirror);
  if (pending == store.end()) return;
  if (pending->is_object()) {
    for (const Json& m : pending->value("modes", Json::array())) {
      if (!m.is_object()) continue;
      auto x = sim::Examine(m.value("path", ""), false);
      if (!x || x->key != m.value("key", "") || x->btime != m.value("btime", "")) continue;
      if (!sim::ForeignReason(*x).empty()) continue;
      (void)sim::SetModeOf(*x, static_cast<mode_t>(m.value("mode", 0u) & 07777));
    }
  }
  store.erase(kMirror);
}

// A name for one change's pending modes, so that it clears its own only.
std::string MirrorId() {
  static std::atomic<uint64_t> n{0};
  return fmt::format("{}-{}-{}", getpid(), Time::Now().UnixNano(), ++n);
}

// Puts `change` into the store and mirrors it onto the modes of the object
// and what lies below it. The store is written first, holding each entry's
// way back and the modes still to set; only then do modes change, the
// object's own first. A process killed at any instant leaves a store that
// says what every entry had and what it is to get; the next change to any
// list sets the modes left over before it notes anything. The object's
// own mode is tried before the store is written, so a change it cannot
// take is refused whole. `keep` (may be empty) keeps lists for the ways
// back before anything is noted.
Status ChangeAndMirror(const Object& o, const std::function<void(Json&)>& keep,
                       const std::function<void(Json&)>& change) {
  std::vector<std::pair<Object, mode_t>> modes;
  const std::string id = MirrorId();
  auto st = DescriptorStore().Update([&](Json& store) -> Status {
    modes.clear();
    FinishMirror(store);
    Object self = o;
    if (auto now = sim::Examine(o.path, false); now && now->key == o.key) self.mode = now->mode;
    // What is kept is kept before the lists from before are noted, so that
    // each is noted as it will be found again.
    if (keep) keep(store);
    const std::vector<Before> before = NoteBefore(store, self);
    change(store);
    Json pending = Json::array();
    for (std::size_t i = 0; i < before.size(); ++i) {
      auto want = WantedMode(store, before[i]);
      if (!want && i == 0) return Fail(want.error());
      if (!want || *want == before[i].object.mode) continue;
      const Object& x = before[i].object;
      // Whether the object's own mode can be set at all (the same mode
      // again changes nothing).
      if (i == 0) {
        if (Status st = sim::SetModeOf(x, x.mode); !st) return st;
      }
      modes.emplace_back(x, *want);
      pending.push_back(
          Json{{"key", x.key}, {"btime", x.btime}, {"path", x.path}, {"mode", static_cast<unsigned>(*want)}});
    }
    if (!pending.empty()) store[kMirror] = Json{{"id", id}, {"modes", std::move(pending)}};
    return Ok();
  });
  if (!st) return st;
  if (modes.empty()) return Ok();
  bool all = true;
  for (const auto& [object, mode] : modes) {
    if (script::TakeFailure("MirrorMode", object.path) != 0) {
      all = false;
      continue;
    }
    all = sim::SetModeOf(object, mode) && all;  // as each stands
  }
  // A mode that could not be set stays pending for the next change.
  if (!all) return Ok();
  (void)DescriptorStore().Update([&](Json& store) -> Status {
    auto pending = store.find(kMirror);
    if (pending != store.end() && pending->is_object() && pending->value("id", "") == id) store.erase(kMirror);
    return Ok();
  });
  return Ok();
}

// Loads the store and examines the object behind a path.
struct Target {
  Json store;
  Object object;
  SecurityDescriptor current;
};
Result<Target> Open(const std::string& path) {
  auto real = sim::RealPath(path);
  if (!real) return Fail(real.error());
  auto o = sim::Examine(*real);
  if (!o) return Fail(o.error());
  auto store = DescriptorStore().Load();
  if (!store) return Fail(store.error());
  auto r = sim::Resolve(*store, *o);
  if (!r) return Fail(r.error());
  return Target{std::move(*store), std::move(*o), std::move(r->sd)};
}

// The explicit descriptor stored for an object, or one holding its owner.
SecurityDescriptor ExplicitOf(const Json& store, const Object& o) {
  auto own = sim::StoredDescriptor(store, o);
  if (own && own->has_value()) return **own;
  return SecurityDescriptor{};
}

// Replaces the stored list of an object and mirrors it, whole or not at all.
Status StoreDacl(const Object& o, std::optional<Acl> dacl, bool is_protected) {
  if (Status st = sim::RefuseForeign(o); !st) return st;
  // Everything below a folder that has left the list its mode stood for
  // keeps its own, what was made in it since (during a block, say) too: it
  // has that list and mode again whenever the folder goes back.
  auto keep = [&](Json& store) {
    if (o.dir && sim::KeptList(store, o)) sim::KeepListsBelow(store, o.path);
  };
  return ChangeAndMirror(o, keep, [&](Json& store) {
    // A folder that had no list from anywhere: it and what lies below it
    // keep their own, as every object on Windows does (noted after the lists
    // from before, which their modes give alike).
    if (auto before = sim::Resolve(store, o); before && !before->managed) {
      sim::KeepOwnList(store, o);
      if (o.dir) sim::KeepListsBelow(store, o.path);
    }
    SecurityDescriptor sd = ExplicitOf(store, o);
    sd.control = sd_control::kDaclPresent | sd_control::kDaclAutoInherited |
                 (is_protected ? sd_control::kDaclProtected : 0);
    sd.dacl = std::move(dacl);
    sim::PutDescriptor(store, o, sd);
  });
}

}  // namespace

Status sim::ReplaceDacl(const Object& o, const Acl& dacl, bool is_protected) {
  // Inherited entries are recomputed from the parent; a protected list keeps
  // them as its own.
  Acl own;
  for (const Ace& ace : dacl) {
    if ((ace.flags & ace_flags::kInherited) && !is_protected) continue;
    Ace a = ace;
    a.flags &= ~ace_flags::kInherited;
    own.push_back(std::move(a));
  }
  return StoreDacl(o, std::move(own), is_protected);
}

Status sim::ReplaceOwner(Object o, const Sid& owner) {
  if (Status st = sim::RefuseForeign(o); !st) return st;
  auto elevated = IsElevated();
  if (auto uid = sim::UidOfOwner(owner); uid && elevated && *uid != o.uid) {
    if (Status st = sim::SetUidOf(o, *uid); !st) return st;
    o.uid = *uid;
  }
  return ChangeAndMirror(o, nullptr, [&](Json& store) {
    SecurityDescriptor sd = ExplicitOf(store, o);
    sd.owner = owner;
    sim::PutDescriptor(store, o, sd);
  });
}

Result<SecurityDescriptor> sim::DescriptorOf(const Object& o) {
  auto store = DescriptorStore().Load();
  if (!store) return Fail(store.error());
  auto r = sim::Resolve(*store, o);
  if (!r) return Fail(r.error());
  return std::move(r->sd);
}

Result<SecurityDescriptor> GetFileSecurity(const std::string& path) {
  if (uint32_t code = script::TakeFailure("GetFileSecurity", path)) return Fail(WinErr(code));
  auto t = Open(path);
  if (!t) return Fail(t.error());
  auto token = ProcessToken();
  if (!token) return Fail(token.error());
  bool owner = t->current.owner && token->Holds(*t->current.owner);
  if (!token->elevated && !owner && !(EffectiveRights(t->current, *token) & rights::kReadControl)) {
    return Fail(WinErr(kErrorAccessDenied));
  }
  return std::move(t->current);
}

Status SetFileDacl(const std::string& path, const Acl& dacl, bool is_protected) {
  if (uint32_t code = script::TakeFailure("SetFileDacl", path)) return Fail(WinErr(code));
  auto t = Open(path);
  if (!t) return Fail(t.error());
  if (auto st = MayChange(t->current, rights::kWriteDac); !st) return st;
  return sim::ReplaceDacl(t->object, dacl, is_protected);
}

Status SetFileNullDacl(const std::string& path) {
  if (uint32_t code = script::TakeFailure("SetFileDacl", path)) return Fail(WinErr(code));
  auto t = Open(path);
  if (!t) return Fail(t.error());
  if (auto st = MayChange(t->current, rights::kWriteDac); !st) return st;
  return StoreDacl(t->object, std::nullopt, false);
}

Status SetFileOwner(const std::string& path, const Sid& owner) {
  if (uint32_t code = script::TakeFailure("SetFileOwner", path)) return Fail(WinErr(code));
  auto t = Open(path);
  if (!t) return Fail(t.error());
  auto token = ProcessToken();
  if (!token) return Fail(token.error());
  if (!token->elevated) {
    if (!token->Holds(owner)) return Fail(WinErr(kErrorInvalidOwner));
    if (!(EffectiveRights(t->current, *token) & rights::kWriteOwner)) return Fail(WinErr(kErrorAccessDenied));
  }
  return sim::ReplaceOwner(t->object, owner);
}

Result<File> CreateFileExclusive(const std::string& path, const SecurityDescriptor& sd) {
  if (uint32_t code = script::TakeFailure("CreateFileExclusive", path)) return Fail(WinErr(code));
  if (Status st = CheckInsideMachine(DirName(path)); !st) return Fail(st.error());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(FromErrno(errno));
  File file(fd, path);
  auto fail = [&](const Error& e) -> Result<File> {
    (void)file.Close();
    unlink(path.c_str());
    return Fail(e);
  };
  auto dir = sim::RealPath(DirName(path));
  if (!dir) return fail(dir.error());
  auto o = sim::ExamineFd(fd, JoinPath(*dir, BaseName(path)));
  if (!o) return fail(o.error());
  auto st = DescriptorStore().Update([&](Json& store) -> Status {
    if (sd.DaclPresent()) {
      SecurityDescriptor own = SecurityDescriptor::WithDacl({}, sd.Protected());
      own.control |= sd_control::kDaclAutoInherited;
      own.dacl = sd.dacl;
      // The file belongs to the account that made it; a root process
      // standing in for a person makes it theirs.
      if (sim::ScriptedPerson()) {
        if (auto account = CurrentAccount()) own.owner = account->sid;
      }
      sim::PutDescriptor(store, *o, own);
    }
    auto r = sim::Resolve(store, *o);
    if (!r) return Fail(r.error());
    if (fchmod(fd, sim::MirrorMode(r->sd, *o)) != 0) return Fail(FromErrno(errno));
    return Ok();
  });
  if (!st) return fail(st.error());
  return file;
}

bool sim::MountRoot(const struct statx& sx) {
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

Result<FileInfo> StatFile(const std::string& path, bool follow) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_INO | STATX_NLINK, &sx) != 0) {
    return Fail(FromErrno(errno));
  }
  FileInfo info;
  info.exists = true;
  info.directory = S_ISDIR(sx.stx_mode);
  // A mount point examined as itself is one, as a junction would be.
  info.link = S_ISLNK(sx.stx_mode) || (!follow && sim::MountRoot(sx));
  info.links = sx.stx_nlink;
  info.volume = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.index = sx.stx_ino;
  return info;
}

Status SyncFolder(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(FromErrno(errno));
  if (fsync(fd.get()) != 0) return Fail(FromErrno(errno));
  return Ok();
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)Close();
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)Close(); }

Status File::Write(std::span<const char> data) {
  if (handle_ < 0) return Fail(WinErr(kErrorInvalidHandle));
  if (uint32_t code = script::TakeFailure("FileWrite", path_)) return Fail(WinErr(code));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno(errno));
    }
    done += static_cast<size_t>(n);
  }
  return Ok();
}

Status File::Sync() {
  if (handle_ < 0) return Fail(WinErr(kErrorInvalidHandle));
  if (fsync(static_cast<int>(handle_)) != 0) return Fail(FromErrno(errno));
  return Ok();
}

Status File::Close() {
  if (handle_ < 0) return Ok();
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(FromErrno(errno));
  return Ok();
}

}  // namespace brisel::platform

namespace brisel::platform {

Status CheckReplaceAccess(const std::string& path) {
  auto token = ProcessToken();
  if (!token) return Fail(token.error());
  if (token->elevated) return Ok();
  auto folder = GetFileSecurity(DirName(path));
  if (!folder) return IsWinError(folder.error(), kErrorFileNotFound) || IsWinError(folder.error(), kErrorPathNotFound)
                          ? Ok()  // the save creates the folder, and its own rules decide
                          : Status(Fail(folder.error()));
  if (!AccessCheck(*folder, *token, rights::kFileWriteData)) return Fail(WinErr(kErrorAccessDenied));
  auto file = GetFileSecurity(path);
  if (!file) return IsWinError(file.error(), kErrorFileNotFound) ? Ok() : Status(Fail(file.error()));
  if (AccessCheck(*file, *token, rights::kDelete) || AccessCheck(*folder, *token, rights::kFileDeleteChild)) {
    return Ok();
  }
  return Fail(WinErr(kErrorAccessDenied));
}

}  // namespace brisel::platform
