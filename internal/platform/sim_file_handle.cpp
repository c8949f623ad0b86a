// Handle-level files of the simulated machine: O_PATH descriptors, access
// checked against the simulated descriptors once at open, identity from
// statx, and changes made only after the name still leads to the object.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "internal/platform/file_handle.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_descriptors.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

constexpr uint32_t kBackupRights = rights::kFileReadData | rights::kFileReadEa | rights::kFileReadAttributes |
                                   rights::kReadControl | rights::kAccessSystemSecurity | rights::kSynchronize |
                                   rights::kFileExecute;
constexpr uint32_t kRestoreRights = rights::kFileWriteData | rights::kFileAppendData | rights::kFileWriteEa |
                                    rights::kFileWriteAttributes | rights::kFileDeleteChild | rights::kDelete |
                                    rights::kWriteDac | rights::kWriteOwner | rights::kAccessSystemSecurity |
                                    rights::kSynchronize;

std::string FdLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The rights that the privileges add for an elevated process opening with
// backup semantics.
uint32_t PrivilegeRights(uint32_t flags) {
  if (!(flags & open_flags::kBackupSemantics) || !IsElevated()) return 0;
  uint32_t r = 0;
  if (PrivilegeEnabled(Privilege::kBackup)) r |= kBackupRights;
  if (PrivilegeEnabled(Privilege::kRestore)) r |= kRestoreRights;
  return r;
}

// The rights granted of `access`, or 5.
Result<uint32_t> Grant(const sim::Object& o, uint32_t access, uint32_t flags) {
  uint32_t desired = MapGenericFileRights(access) & ~rights::kMaximumAllowed;
  auto sd = sim::DescriptorOf(o);
  if (!sd) return Fail(sd.error());
  auto token = ProcessToken();
  if (!token) return Fail(token.error());
  uint32_t granted = EffectiveRights(*sd, *token) | PrivilegeRights(flags) | rights::kFileReadAttributes;
  if (access & rights::kMaximumAllowed) return granted;
  if ((desired & granted) != desired) return Fail(WinErr(kErrorAccessDenied));
  return desired;
}

}  // namespace

Result<FileHandle> OpenFileHandle(const std::string& path, uint32_t access, uint32_t flags) {
  if (uint32_t code = script::TakeFailure("OpenFileHandle", path)) return Fail(WinErr(code));
  bool follow = !(flags & open_flags::kOpenReparsePoint);
  UniqueFd fd(open(path.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) return Fail(FromErrno(errno));
  auto o = sim::ExamineFd(fd.get(), path);
  if (!o) return Fail(o.error());
  if (o->dir && !(flags & open_flags::kBackupSemantics)) return Fail(WinErr(kErrorAccessDenied));
  auto granted = Grant(*o, access, flags);
  if (!granted) return Fail(granted.error());
  return FileHandle(std::move(fd), *granted, !follow);
}

Result<std::optional<std::string>> FindFileById(uint32_t volume, uint64_t index) {
  namespace fs = std::filesystem;
  const std::string root = SimRoot();
  if (root.empty()) return Fail(WinErr(kErrorPathNotFound));
  struct stat top;
  if (lstat(root.c_str(), &top) != 0) return Fail(FromErrno(errno));
  // An object is found on the volume it was named on; what is mounted
  // elsewhere inside the root is not searched.
  if (static_cast<uint32_t>(top.st_dev) != volume) return std::optional<std::string>();
  if (top.st_ino == index) return std::optional<std::string>(root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    if (st.st_dev != top.st_dev) {
      it.disable_recursion_pending();
      continue;
    }
    if (st.st_ino == index) return std::optional<std::string>(it->path().string());
  }
  return std::optional<std::string>();
}

Result<HandleInfo> FileHandle::Information() const {
  if (!IsOpen()) return Fail(WinErr(kErrorInvalidHandle));
  struct statx sx;
  if (statx(fd_.get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_NLINK | STATX_MODE, &sx) != 0) {
    return Fail(FromErrno(errno));
  }
  HandleInfo info;
  if (S_ISDIR(sx.stx_mode)) info.attributes |= file_attributes::kDirectory;
  if (S_ISLNK(sx.stx_mode) || (as_itself_ && sim::MountRoot(sx))) info.attributes |= file_attributes::kReparsePoint;
  if (!S_ISDIR(sx.stx_mode) && !(sx.stx_mode & 0222)) info.attributes |= file_attributes::kReadOnly;
  if (info.attributes == 0) info.attributes = file_attributes::kNormal;
  info.volume = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.index = sx.stx_ino;
  info.links = sx.stx_nlink;
  return info;
}

Result<std::string> FileHandle::FinalPath() const {
  if (!IsOpen()) return Fail(WinErr(kErrorInvalidHandle));
  char buf[PATH_MAX];
  ssize_t n = readlink(FdLink(fd_.get()).c_str(), buf, sizeof buf - 1);
  if (n <= 0) return Fail(FromErrno(errno));
  std::string path(buf, static_cast<size_t>(n));
  if (path.ends_with(" (deleted)")) return Fail(WinErr(kErrorFileNotFound));
  return path;
}

namespace {

// The object behind the handle, examined at the path its name has now, which
// must still lead to it (a link is examined as itself).
Result<sim::Object> Current(const FileHandle& h, int fd, bool change = false) {
  if (change) {
    // A link's own descriptor is not kept by this machine: changing it would
    // reach the target's mode.
    auto info = h.Information();
    if (!info) return Fail(info.error());
    if (info->ReparsePoint()) return Fail(WinErr(kErrorNotSupported));
  }
  auto path = h.FinalPath();
  if (!path) return Fail(path.error());
  auto by_fd = sim::ExamineFd(fd, *path);
  if (!by_fd) return Fail(by_fd.error());
  auto by_name = sim::Examine(*path, false);
  if (!by_name || by_name->key != by_fd->key) return Fail(WinErr(kErrorAccessDenied));
  return by_fd;
}

}  // namespace

Result<SecurityDescriptor> FileHandle::GetSecurity() const {
  if (!IsOpen()) return Fail(WinErr(kErrorInvalidHandle));
  if (!(granted_ & rights::kReadControl)) return Fail(WinErr(kErrorAccessDenied));
  auto o = Current(*this, fd_.get());
  if (!o) return Fail(o.error());
  return sim::DescriptorOf(*o);
}

Status FileHandle::SetDacl(const Acl& dacl, bool is_protected) {
  if (!IsOpen()) return Fail(WinErr(kErrorInvalidHandle));
  if (!(granted_ & rights::kWriteDac)) return Fail(WinErr(kErrorAccessDenied));
  auto o = Current(*this, fd_.get(), true);
  if (!o) return Fail(o.error());
  if (uint32_t code = script::TakeFailure("SetDaclByHandle", o->path)) return Fail(WinErr(code));
  return sim::ReplaceDacl(*o, dacl, is_protected);
}

Status FileHandle::SetOwner(const Sid& owner) {
  if (!IsOpen()) return Fail(WinErr(kErrorInvalidHandle));
  if (!(granted_ & rights::kWriteOwner)) return Fail(WinErr(kErrorAccessDenied));
  auto o = Current(*this, fd_.get(), true);
  if (!o) return Fail(o.error());
  if (uint32_t code = script::TakeFailure("SetOwnerByHandle", o->path)) return Fail(WinErr(code));
  auto token = ProcessToken();
  if (!token) return Fail(token.error());
  if (!token->elevated && !token->Holds(owner)) return Fail(WinErr(kErrorInvalidOwner));
  return sim::ReplaceOwner(*o, owner);
}

Status FileHandle::Delete() {
  if (!IsOpen()) return Fail(WinErr(kErrorInvalidHandle));
  if (!(granted_ & rights::kDelete)) return Fail(WinErr(kErrorAccessDenied));
  auto o = Current(*this, fd_.get());
  if (!o) return Fail(o.error());
  if (uint32_t code = script::TakeFailure("DeleteByHandle", o->path)) return Fail(WinErr(code));
  if (Status st = sim::RefuseOutsideMachine(o->path); !st) return st;
  // A mount point goes as Windows deletes one: the mount is taken away (and
  // the empty folder it stood on removed), what it showed is not touched.
  auto info = Information();
  if (!info) return Fail(info.error());
  if (as_itself_ && o->dir && info->ReparsePoint() && umount2(o->path.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0) {
    return Fail(FromErrno(errno));
  }
  if ((o->dir ? rmdir(o->path.c_str()) : unlink(o->path.c_str())) != 0) return Fail(FromErrno(errno));
  return Ok();
}

}  // namespace brisel::platform
