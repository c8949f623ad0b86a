#include "internal/lists/cache_state.h"

#include <algorithm>
#include <filesystem>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/lists/cache_meta.h"

namespace brisel::lists {
namespace {

constexpr std::string_view kMetaSuffix = ".meta.json";
// A security list whose content has not moved for longer than this is
// reported: its source may have stopped publishing.
constexpr Duration kUnchangedAfter = Hour * 24 * 7;

// A failure record's text, at most this long (it is an error message).
constexpr size_t kMaxFailure = 2048;

// The files of the folder with the suffix, in file-name order.
Result<std::vector<std::string>> filesEnding(const std::string& dir, std::string_view suffix, bool* missing) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    *missing = true;
    return std::vector<std::string>{};
  }
  if (ec) return Fail(Errorf("reading {}: {}", Quote(dir), ec.message()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(Errorf("reading {}: {}", Quote(dir), ec.message()));
    const std::string name = it->path().filename().string();
    if (!it->is_directory(ec) && name.size() > suffix.size() && name.ends_with(suffix)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

void countSecurity(CacheState& s, const std::string& id, const Meta& m, Time now) {
  auto src = SourceByID(id);
  if (!src || src->GroupID != kSecurityGroup) return;
  s.Security++;
  if (m.ChangedAt.IsZero()) return;
  s.SecurityDated++;
  if (s.LastChange.IsZero() || m.ChangedAt.After(s.LastChange)) s.LastChange = m.ChangedAt;
  if (now.Sub(m.ChangedAt) > kUnchangedAfter) s.Unchanged.push_back(id);
}

}  // namespace

Duration CacheState::Age(Time now) const { return Oldest.IsZero() ? Duration(0) : now.Sub(Oldest); }

Result<CacheState> ReadCacheStateAt(const std::string& dir, Duration max_age,
                                    const std::function<bool(std::string_view)>& filter, Time now) {
  CacheState s;
  s.Dir = dir;
  bool missing = false;
  auto names = filesEnding(dir, kMetaSuffix, &missing);
  if (!names) return Fail(names.error());
  std::vector<std::string> counted;
  const Time cutoff = now.Add(-(max_age > Duration(0) ? max_age : Hour * 24));
  for (const std::string& name : *names) {
    const std::string id = name.substr(0, name.size() - kMetaSuffix.size());
    if (filter && !filter(id)) continue;
    const Meta m = readMeta(dir + "/" + name);
    if (m.FetchedAt.IsZero()) continue;
    counted.push_back(id);
    s.Lists++;
    if (s.Oldest.IsZero() || m.FetchedAt.Before(s.Oldest)) s.Oldest = m.FetchedAt;
    if (s.Newest.IsZero() || m.FetchedAt.After(s.Newest)) s.Newest = m.FetchedAt;
    if (m.FetchedAt.Before(cutoff)) s.Stale++;
    countSecurity(s, id, m, now);
  }
  auto failed = filesEnding(dir, kFailedSuffix, &missing);
  if (!failed) return Fail(failed.error());
  for (const std::string& name : *failed) {
    const std::string id = name.substr(0, name.size() - kFailedSuffix.size());
    if ((filter && !filter(id)) || std::find(counted.begin(), counted.end(), id) != counted.end()) continue;
    auto text = ReadFile(dir + "/" + name);
    if (!text) continue;
    s.Failed++;
    if (s.Failure.empty()) s.Failure = std::string(TrimSpace(std::string_view(*text).substr(0, kMaxFailure)));
  }
  return s;
}

Result<CacheState> ReadCacheState(const std::string& dir, Duration max_age,
                                  const std::function<bool(std::string_view)>& filter) {
  return ReadCacheStateAt(dir, max_age, filter, Time::Now());
}

Result<Source> SourceByID(std::string_view id) {
  for (const auto* table : {&DNSLists(), &WebFilterLists()}) {
    for (const Source& s : *table) {
      if (s.ID == id) return s;
    }
  }
  return Fail(Errorf("unknown list {}", Quote(id)));
}

}  // namespace brisel::lists
