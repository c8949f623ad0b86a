// Opening a path as itself: the object is opened without following a link
// and checked through the handle, so that what is examined is what is
// changed afterwards.
#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/pathblock/deny.h"
#include "internal/platform/folders.h"
#include "internal/platform/winerror.h"

namespace brisel::pathblock {
namespace {

constexpr uint32_t kOpenFlags = platform::open_flags::kBackupSemantics | platform::open_flags::kOpenReparsePoint;
constexpr std::size_t kMaxFinalPath = 32768;

Result<platform::FileHandle> open(const std::string& path, uint32_t access) {
  auto native = platform::ToNativePath(path);
  if (!native) return Fail(native.error());
  return platform::OpenFileHandle(*native, access, kOpenFlags);
}

// The checks on an opened object; the identity when they pass.
Result<std::string> checkOpened(const platform::FileHandle& h, const std::string& path, const pathrules::Machine& m) {
  auto info = h.Information();
  if (!info) return Fail(Wrapf(info.error(), "reading what {} is", Quote(path)));
  if (info->ReparsePoint()) {
    return Fail(pathrules::ErrRefused{path,
                           "it is a junction or a link, and its permissions would be changed on whatever it "
                           "points at; block the folder it leads to instead"}
                    .ToError());
  }
  if (!info->Directory() && info->links >= 2) {
    return Fail(pathrules::ErrRefused{path,
                           "the file has more than one name (a hard link), and blocking it would change it "
                           "under every one of them"}
                    .ToError());
  }
  auto final = finalPath(h);
  if (!final) return Fail(Wrapf(final.error(), "resolving where {} really is", Quote(path)));
  if (Status st = Check(*final, m); !st) {
    const pathrules::ErrRefused* inner = As<pathrules::ErrRefused>(st.error());
    if (!inner) return Fail(st.error());
    return Fail(
        pathrules::ErrRefused{path, fmt::format("it leads to {}, which cannot be blocked: {}", *final, inner->Reason)}
            .ToError());
  }
  return identityText(*info);
}

}  // namespace

std::string identityText(const platform::HandleInfo& info) {
  return fmt::format("{:08x}-{:08x}{:08x}", static_cast<uint32_t>(info.volume),
                     static_cast<uint32_t>(info.index >> 32), static_cast<uint32_t>(info.index));
}

Result<Opened> openAsItself(const std::string& path, const pathrules::Machine& m) {
  if (path.find('\0') != std::string::npos) {
    return Fail(Wrapf(Error("the path holds a NUL character"), "opening {}", Quote(path)));
  }
  auto h = open(path, platform::rights::kReadControl | platform::rights::kWriteDac);
  if (!h) {
    Error err = Wrapf(h.error(), "opening {} to change its access list (are you elevated, and do you own it?)",
                      Quote(path));
    if (platform::IsWinError(h.error(), platform::kErrorAccessDenied)) {
      // A path that would be refused anyway says why, not that a right is missing.
      if (auto ro = open(path, platform::rights::kReadControl)) {
        auto checked = checkOpened(*ro, path, m);
        if (!checked && As<pathrules::ErrRefused>(checked.error())) return Fail(checked.error());
      }
    }
    return Fail(err);
  }
  auto id = checkOpened(*h, path, m);
  if (!id) return Fail(id.error());
  return Opened{std::move(*h), std::move(*id)};
}

Status CheckAsItself(const std::string& path, const pathrules::Machine& m) {
  auto h = open(path, platform::rights::kReadControl);
  if (!h) return Ok();
  auto checked = checkOpened(*h, path, m);
  if (!checked && As<pathrules::ErrRefused>(checked.error())) return Fail(checked.error());
  return Ok();
}

Result<Identity> identityOf(const std::string& path) {
  auto h = open(path, platform::rights::kReadControl);
  if (!h) return Fail(h.error());
  auto info = h->Information();
  if (!info) return Fail(info.error());
  return Identity{identityText(*info), info->ReparsePoint()};
}

Result<std::string> finalPath(const platform::FileHandle& h) {
  auto native = h.FinalPath();
  if (!native) return Fail(native.error());
  std::string p = platform::ToWindowsPath(*native);
  if (p.size() > kMaxFinalPath) return Fail(Errorf("the path is longer than {} characters", kMaxFinalPath));
  if (p.starts_with("\\\\?\\UNC\\")) return "\\\\" + p.substr(8);
  if (p.starts_with("\\\\?\\")) return p.substr(4);
  return p;
}

}  // namespace brisel::pathblock
