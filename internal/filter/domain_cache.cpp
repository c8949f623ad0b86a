#include "internal/filter/domain_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/lists/cache_meta.h"

namespace brisel::filter {
namespace {

// Raised whenever what the engine makes of a list's lines changes, so that
// a set built by the old reading is not reused.
constexpr int kDomainCacheVersion = 1;

// The program file as it is now: an update replaces it, which changes its
// inode, size or times.
std::optional<std::string> FileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return fmt::format("{} {} {} {}.{} {}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

bool ReadExact(int fd, char* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::string DomainCacheKey(const std::vector<Bundle>& bundles, const ListsState& ls) {
  // The program itself: a new build may read lines differently.
  const auto self = FileIdentity("/proc/self/exe");
  std::string key = fmt::format("domain set {} program {}\n", kDomainCacheVersion, self.value_or("?"));
  for (const Bundle& b : bundles) {
    std::string what;
    if (!b.Path.empty()) {
      // The file's bytes, not its times: a rewrite of the same size within
      // one tick of the file system's clock keeps the times.
      const auto sum = lists::fileSHA256(b.Path);
      if (!sum) return {};
      what = fmt::format("file {}", *sum);
    } else {
      what = fmt::format("text {}", lists::sha256Hex(b.Rules));
    }
    key += fmt::format("list {} class {} {}\n", b.ID, ls.scopeOf(b.ID).cls, what);
  }
  return key;
}

std::optional<domainset::Snapshot> ReadDomainCache(const std::string& path, const std::string& key) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto got = domainset::Snapshot::Decode(
      static_cast<size_t>(st.st_size), key,
      [&fd](char* out, size_t n) { return ReadExact(fd.get(), out, n); });
  if (!got) log::Debug("domain set cache not used", {{"path", path}});
  return got;
}

void WriteDomainCache(const std::string& path, const std::string& key, const std::string& note,
                      const domainset::Set& s) {
  const std::string bytes = domainset::Snapshot::Encode(s, key, note);
  if (bytes.empty()) return;
  // Cheap to lose: a torn file fails its checks and the set is built again.
  if (Status st = WriteFileAtomic(path, bytes, {.sync = false}); !st) {
    log::Warn("could not keep the built domain set", {{"path", path}, {"err", st.error()}});
  }
}

}  // namespace brisel::filter
