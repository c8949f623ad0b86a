#include "internal/lists/cache_meta.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/sha256.h"
#include "internal/base/text.h"

namespace brisel::lists {
namespace {

// A time field of the record; a missing key is the zero time.
bool readTime(const Json& j, const char* key, Time& out) {
  auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_string()) return false;
  auto t = Time::ParseRFC3339(it->get<std::string>());
  if (!t) return false;
  out = *t;
  return true;
}

bool readText(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

template <class N>
bool readNumber(const Json& j, const char* key, N& out) {
  auto it = j.find(key);
  if (it == j.end()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<N>();
  return true;
}

// Hex text of a digest.
std::string hexOf(const Sha256Sum& sum) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

}  // namespace

Meta readMeta(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return Meta{};
  auto parsed = ParseJSON(*text);
  if (!parsed || !parsed->is_object()) return Meta{};
  const Json& j = *parsed;
  Meta m;
  try {
    const bool ok = readTime(j, "fetched_at", m.FetchedAt) && readText(j, "etag", m.ETag) &&
                    readText(j, "last_modified", m.LastModified) && readText(j, "url", m.URL) &&
                    readNumber(j, "count", m.Count) && readNumber(j, "normalizer", m.Normalizer) &&
                    readTime(j, "shrunk_since", m.ShrunkSince) &&
                    readTime(j, "changed_at", m.ChangedAt) && readText(j, "sum", m.Sum) &&
                    readText(j, "local", m.Local);
    if (!ok) return Meta{};
  } catch (const std::exception&) {
    return Meta{};
  }
  return m;
}

brisel::Result<std::string> encodeMeta(const Meta& m) {
  try {
    Json j = Json::object();
    j["fetched_at"] = m.FetchedAt.RFC3339();
    if (!m.ETag.empty()) j["etag"] = m.ETag;
    if (!m.LastModified.empty()) j["last_modified"] = m.LastModified;
    j["url"] = m.URL;
    j["count"] = m.Count;
    j["normalizer"] = m.Normalizer;
    if (!m.ShrunkSince.IsZero()) j["shrunk_since"] = m.ShrunkSince.RFC3339();
    if (!m.ChangedAt.IsZero()) j["changed_at"] = m.ChangedAt.RFC3339();
    if (!m.Sum.empty()) j["sum"] = m.Sum;
    if (!m.Local.empty()) j["local"] = m.Local;
    // Header values are not always UTF-8: replace what cannot be encoded
    // rather than lose the record.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(Wrapf(Error(e.what()), "encoding cache meta"));
  }
}

std::string LocalStamp(int64_t size, int64_t changedNs, uint64_t inode, std::string_view format) {
  return fmt::format("size {} changed {} inode {} format {}", size, changedNs, inode, format);
}

std::string sha256Hex(std::string_view data) { return hexOf(Sha256Of(data)); }

brisel::Result<std::string> fileSHA256(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(FromErrno(fmt::format("open {}", path), errno));
  Sha256 d;
  std::string buf(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(FromErrno(fmt::format("read {}", path), errno));
    if (n == 0) break;
    d.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  return hexOf(d.Sum());
}

}  // namespace brisel::lists
