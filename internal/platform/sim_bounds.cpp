// The bound of the simulated machine on this computer's file system: it
// reads anywhere (Z: is the real root, so programs' paths mean something),
// but every change it makes to a file stays under its machine root, and a
// change to an object is made on the object itself, never through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_descriptors.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

// The path with every link in its folders resolved; the last element is
// kept as it is, so a link is judged where it lies, not where it leads.
std::string ResolvedBelowRoot(const std::string& path) {
  char buf[PATH_MAX];
  if (path == "/") return path;
  std::string dir = DirName(path);
  if (realpath(dir.c_str(), buf) == nullptr) return path;
  return JoinPath(buf, BaseName(path));
}

bool WithinRoot(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// The machine root with its links resolved; empty when there is none.
std::string RealRoot() {
  const std::string root = SimRoot();
  char buf[PATH_MAX];
  return !root.empty() && realpath(root.c_str(), buf) ? std::string(buf) : root;
}

// The mount the machine root lies on; 0 when unknown.
uint64_t RootMount(const std::string& real_root) {
  struct statx sx;
  if (real_root.empty() || statx(AT_FDCWD, real_root.c_str(), 0, STATX_MNT_ID, &sx) != 0) return 0;
  return (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
}

Error Refusal(const std::string& path, std::string_view reason) {
  return Error(fmt::format("{} {}, so the simulated machine, which reads the real file system but never changes it "
                           "outside its root, leaves it alone",
                           path, reason))
      .WithDetail(WinError{kErrorWriteProtect});
}

// The examined object opened again as itself, when its name still leads to
// it and a change to it stays inside the machine.
Result<UniqueFd> OpenAsExamined(const sim::Object& o) {
  if (Status st = sim::RefuseForeign(o); !st) return Fail(st.error());
  UniqueFd fd(open(o.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Fail(FromErrno(errno));
  auto now = sim::ExamineFd(fd.get(), o.path);
  if (!now) return Fail(now.error());
  if (now->key != o.key || now->btime != o.btime) return Fail(WinErr(kErrorAccessDenied));  // replaced meanwhile
  if (Status st = sim::RefuseForeign(*now); !st) return Fail(st.error());
  return fd;
}

}  // namespace

Status sim::RefuseOutsideMachine(const std::string& path) {
  const std::string root = SimRoot();
  char buf[PATH_MAX];
  const std::string real_root = !root.empty() && realpath(root.c_str(), buf) ? std::string(buf) : root;
  const std::string real = ResolvedBelowRoot(path);
  if (!real_root.empty() && real.starts_with("/") && WithinRoot(real, real_root)) return Ok();
  return Fail(Error(fmt::format("{} lies outside the simulated machine ({}), which reads the real file system but "
                                "never changes it",
                                real, root.empty() ? "no machine root" : root))
                  .WithDetail(WinError{kErrorWriteProtect}));
}

std::string sim::ForeignReason(const Object& o) {
  if (o.link) return "is a link, and a change would land on what it points at";
  if (!o.dir && o.names > 1) return "has more than one name, and another may lie outside the simulated machine";
  const std::string real_root = RealRoot();
  const uint64_t root_mount = RootMount(real_root);
  if ((o.mount_root && o.path != real_root) || (o.mount != 0 && root_mount != 0 && o.mount != root_mount)) {
    return "is a mount or lies on one, and what it shows may live outside the simulated machine";
  }
  return "";
}

Status sim::RefuseForeign(const Object& o) {
  if (Status st = RefuseOutsideMachine(o.path); !st) return st;
  if (std::string why = ForeignReason(o); !why.empty()) return Fail(Refusal(o.path, why));
  return Ok();
}

Status sim::SetModeOf(const Object& o, mode_t mode) {
  auto fd = OpenAsExamined(o);
  if (!fd) return Fail(fd.error());
  // chmod cannot take an O_PATH descriptor; its /proc name is the object
  // itself, whatever link led to it.
  const std::string self = "/proc/self/fd/" + std::to_string(fd->get());
  if (chmod(self.c_str(), mode) != 0) return Fail(FromErrno(errno));
  return Ok();
}

Status sim::SetUidOf(const Object& o, uid_t uid) {
  auto fd = OpenAsExamined(o);
  if (!fd) return Fail(fd.error());
  if (fchownat(fd->get(), "", uid, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0) return Fail(FromErrno(errno));
  return Ok();
}

void sim::WalkBelow(const std::string& dir, bool warn, const std::function<bool(const Object&)>& visit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    auto o = Examine(it->path().string(), false);
    if (!o) continue;
    if (std::string why = ForeignReason(*o); !why.empty()) {
      it.disable_recursion_pending();
      if (warn && !o->link) {
        log::Warn("left alone: its real place may be outside the simulated machine",
                  {{"path", o->path}, {"reason", why}});
      }
      continue;
    }
    if (!visit(*o)) it.disable_recursion_pending();
  }
}

namespace {

// Where the path really leads: its longest existing part with every link
// resolved, the rest appended. A link there that leads nowhere is an error.
Result<std::string> RealPlace(const std::string& path) {
  std::string p = path;
  std::vector<std::string> rest;
  for (;;) {
    struct stat st;
    if (lstat(p.c_str(), &st) == 0) {
      char buf[PATH_MAX];
      if (realpath(p.c_str(), buf) == nullptr) return Fail(FromErrno(errno));
      std::string out = buf;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) out = JoinPath(out, *it);
      return out;
    }
    if (p.empty() || p == "/") return path;
    rest.push_back(BaseName(p));
    p = DirName(p);
  }
}

}  // namespace

Status CheckInsideMachine(const std::string& native_path) {
  const std::string root = SimRoot();
  if (root.empty() || !native_path.starts_with("/") || !WithinRoot(native_path, root)) return Ok();
  const std::string real_root = RealRoot();
  auto real = RealPlace(native_path);
  if (real && WithinRoot(*real, real_root)) return Ok();
  const std::string where = real ? *real : "a place that does not exist";
  return Fail(Error(fmt::format("{} leads to {}, outside the simulated machine ({}), which reads the real file system "
                                "but never changes it, so nothing is written there",
                                ToWindowsPath(native_path), where, root))
                  .WithDetail(WinError{kErrorWriteProtect}));
}

namespace {

// Every writer of base (atomic replacement, lock files, folders, removals)
// asks this at the moment it writes, so a folder on the way that became a
// link to somewhere outside after the start gets nothing either. Installed
// with the platform, before main.
[[maybe_unused]] const bool guardInstalled = (SetPathGuard(&CheckInsideMachine), true);

}  // namespace

Status CheckChangeable(const std::string& path) {
  if (Status st = sim::RefuseOutsideMachine(path); !st) return st;
  // A list or mode set at this path lands where its links lead, so that
  // place is judged too; a name not there yet changes nothing that was.
  auto real = sim::RealPath(path);
  if (!real) return Ok();
  if (Status st = sim::RefuseOutsideMachine(*real); !st) return st;
  auto o = sim::Examine(*real, false);
  if (!o) return Ok();
  // A writer replaces a file of several names whole, never in place, so
  // its other names keep what they had; the platform's own changes of a
  // list, owner or mode refuse it (RefuseForeign).
  o->names = 1;
  if (std::string why = sim::ForeignReason(*o); !why.empty()) return Fail(Refusal(*real, why));
  return Ok();
}

}  // namespace brisel::platform
