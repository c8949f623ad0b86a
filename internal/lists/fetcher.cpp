#include "internal/lists/fetcher.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/lists/cache_meta.h"
#include "internal/lists/content_date.h"
#include "internal/lists/normalize.h"

namespace brisel::lists {
namespace {

constexpr std::string_view kUserAgent = "Brisel/0.1 (list consumer)";

// The rules in a cached copy, one a line, counted from the file itself for
// a copy whose record does not say (none kept, or an older one); 0 when it
// cannot be read.
int64_t countRules(const std::string& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return 0;
  char buf[1 << 16];
  int64_t lines = 0;
  for (;;) {
    const ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return lines;
    lines += std::count(buf, buf + n, '\n');
  }
}
// How long a list may keep coming back much smaller before it is believed.
constexpr int kShrinkDays = 3;
constexpr Duration kSecurityMaxAge = Minute * 90;
constexpr Duration kDefaultMaxAge = Hour * 24;

Error tooBig(const Source& s, size_t cap) {
  return Errorf("list {} is over {} MB, more than any blocklist should be; refusing it",
                Quote(s.ID), cap >> 20);
}

// One Load of one source: the fetcher's settings, the source, and its two
// cache files.
class LoadJob {
 public:
  LoadJob(const std::string& dir, const Transport& transport, const FetcherOptions& opts, const Context& ctx,
          const Source& src)
      : transport_(transport),
        opts_(opts),
        ctx_(ctx),
        src_(src),
        rulesPath_(JoinPath(dir, src.ID + ".rules")),
        metaPath_(JoinPath(dir, src.ID + ".meta.json")),
        failedPath_(JoinPath(dir, src.ID + std::string(kFailedSuffix))) {}

  brisel::Result<lists::Result> Run(bool force);

 private:
  Time now() const { return opts_.clock ? opts_.clock->Now() : Time::Now(); }
  Duration maxAge() const;
  bool security() const { return src_.GroupID == kSecurityGroup; }

  brisel::Result<lists::Result> runBuiltin(std::string_view text);
  brisel::Result<lists::Result> runLocal();
  brisel::Result<lists::Result> runDownloaded(bool force);
  brisel::Result<lists::Result> materialize(std::string_view text);
  std::optional<lists::Result> keptLocal(const std::string& stamp) const;
  void recordLocal(const lists::Result& r, const std::string& stamp) const;
  brisel::Result<int64_t> normalize(std::string_view text, std::string& out) const;
  brisel::Result<std::string> readCapped(int fd) const;
  bool cacheMatches(const Meta& m) const;
  brisel::Result<lists::Result> fromCache(const Meta& m, bool verify) const;
  brisel::Result<lists::Result> download(Meta& m, bool cacheOK);
  brisel::Result<lists::Result> onNotModified(Meta& m, bool cacheOK);
  brisel::Result<lists::Result> onOK(HTTPResponse& resp, Meta& m);
  Status believable(int64_t n, Meta& m);
  brisel::Result<lists::Result> store(const HTTPResponse& resp, std::optional<Time> changed,
                                      lists::Result r, const Meta& old);

  const Transport& transport_;
  const FetcherOptions& opts_;
  const Context& ctx_;
  const Source& src_;
  void noteDownload(const brisel::Result<lists::Result>& got, bool cacheOK) const;

  const std::string rulesPath_;
  const std::string metaPath_;
  const std::string failedPath_;
};

brisel::Result<lists::Result> LoadJob::Run(bool force) {
  if (auto text = BuiltinText(src_.ID)) return runBuiltin(*text);
  if (!src_.LocalPath.empty()) return runLocal();
  if (src_.URL.empty()) {
    return Fail(Errorf("list {} has no URL, local path or built-in data", Quote(src_.ID)));
  }
  return runDownloaded(force);
}

Duration LoadJob::maxAge() const {
  Duration d = opts_.MaxAge.Nanoseconds() > 0 ? opts_.MaxAge : kDefaultMaxAge;
  if (security() && d > kSecurityMaxAge) d = kSecurityMaxAge;
  return d;
}

brisel::Result<lists::Result> LoadJob::runBuiltin(std::string_view text) {
  // The text is part of the program; it cannot fail to read.
  return materialize(text);
}

brisel::Result<lists::Result> LoadJob::runLocal() {
  // Opened without blocking and refused unless a regular file: a named pipe
  // or a device must not hold the loader (and every list after it).
  UniqueFd f(::open(src_.LocalPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (f.get() < 0) {
    return Fail(Wrapf(FromErrno("open", errno), "reading list {}", Quote(src_.LocalPath)));
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) {
    return Fail(Wrapf(FromErrno("stat", errno), "reading list {}", Quote(src_.LocalPath)));
  }
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("reading list {}: not a regular file", Quote(src_.LocalPath)));
  const std::string stamp =
      LocalStamp(st.st_size, int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec, st.st_ino, src_.Format);
  if (auto kept = keptLocal(stamp)) return *kept;
  auto text = readCapped(f.get());
  if (!text) return Fail(text.error());
  auto r = materialize(*text);
  if (r && !r->Path.empty()) recordLocal(*r, stamp);
  return r;
}

// The rules made from this very file at an earlier load, when its record
// names the file unchanged and the copy still checks out: a start then
// reads the normal form instead of normalising the list again.
std::optional<lists::Result> LoadJob::keptLocal(const std::string& stamp) const {
  const Meta m = readMeta(metaPath_);
  if (!m.Current() || m.Local != stamp || m.URL != src_.LocalPath || m.Sum.empty()) return std::nullopt;
  auto r = fromCache(m, true);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Records what a local list's rules were made from; without the record the
// next load only normalises again.
void LoadJob::recordLocal(const lists::Result& r, const std::string& stamp) const {
  Meta m;
  m.FetchedAt = r.FetchedAt;
  m.URL = src_.LocalPath;
  m.Count = r.Rules;
  m.Normalizer = kNormalizerVersion;
  m.Sum = sha256Hex(r.Data);
  m.Local = stamp;
  auto text = encodeMeta(m);
  if (!text) return;
  if (auto st = WriteFileAtomic(metaPath_, *text, {.sync = false}); !st) {
    log::Debug("could not record the local list's cached copy", {{"list", src_.ID}, {"err", st.error()}});
  }
}

// Reads a whole file, refusing one over the size cap. The text is read in
// place into a string sized from the file's length (one more byte, to see
// the end), not grown and copied chunk by chunk.
brisel::Result<std::string> LoadJob::readCapped(int fd) const {
  const size_t limit = opts_.MaxBytes + 1;
  struct stat st {};
  size_t room = size_t{1} << 16;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    room = std::min(limit, static_cast<size_t>(st.st_size) + 1);
  }
  std::string out;
  size_t have = 0;
  while (have < limit) {
    if (have == out.size()) out.resize(std::min(limit, std::max(room, 2 * out.size())));
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Wrapf(FromErrno("read", errno), "reading {}", Quote(src_.ID)));
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  if (out.size() > opts_.MaxBytes) return Fail(tooBig(src_, opts_.MaxBytes));
  return out;
}

brisel::Result<int64_t> LoadJob::normalize(std::string_view text, std::string& out) const {
  out.reserve(text.size());
  StringReader in(text);
  StringWriter w(&out);
  Count c = Normalize(in, src_.Format, w);
  if (!c.Err) return Fail(Wrapf(c.Err.error(), "parsing list {}", Quote(src_.ID)));
  if (c.LongLines > 0) {
    log::Warn("skipped lines too long to be rules; the rest of the list is used",
              {{"list", src_.ID}, {"lines", c.LongLines}, {"rules", c.Rules}});
  }
  return c.Rules;
}

// Built-in and local lists: normalised and written anew on every load. The
// rules are in memory already, so a copy that cannot be written (a full
// disk) costs the cache, never the list: it is used from memory. The copy
// is not synced to disk: it is still replaced whole by a rename, and a copy
// lost in a crash is written again at the next load, so waiting for the
// disk would only delay the start.
brisel::Result<lists::Result> LoadJob::materialize(std::string_view text) {
  lists::Result r;
  auto n = normalize(text, r.Data);
  if (!n) return Fail(n.error());
  r.Path = rulesPath_;
  if (auto st = WriteFileAtomic(rulesPath_, r.Data, {.sync = false}); !st) {
    log::Error("could not write the list's cached copy; using the list from memory",
               {{"list", src_.ID}, {"err", st.error()}});
    r.Path.clear();
  }
  r.FetchedAt = now();
  r.Source = src_;
  r.Rules = *n;
  r.Cached = true;
  return r;
}

// Whether the rules file is the one the record describes: a cached copy
// is used only when its bytes match the recorded checksum, so a torn or
// edited file is never served. A record without a checksum (written before
// checksums were kept) vouches for its copy as it is: refusing it would
// leave a security list out while offline.
bool LoadJob::cacheMatches(const Meta& m) const {
  if (m.Sum.empty()) return true;
  auto sum = fileSHA256(rulesPath_);
  return sum && *sum == m.Sum;
}

brisel::Result<lists::Result> LoadJob::fromCache(const Meta& m, bool verify) const {
  if (!FileExists(rulesPath_)) {
    return Fail(Errorf("no cached copy of {} at {}", Quote(src_.ID), Quote(rulesPath_)));
  }
  if (verify && !cacheMatches(m)) {
    return Fail(Errorf("the cached copy of {} does not match its record", Quote(src_.ID)));
  }
  lists::Result r;
  r.FetchedAt = m.FetchedAt;
  r.Source = src_;
  r.Path = rulesPath_;
  r.Rules = m.Current() && m.Count > 0 ? m.Count : countRules(rulesPath_);
  r.Cached = true;
  return r;
}

brisel::Result<lists::Result> LoadJob::runDownloaded(bool force) {
  Meta m = readMeta(metaPath_);
  bool cacheOK = false;
  if (FileExists(rulesPath_)) {
    cacheOK = cacheMatches(m);
    if (!cacheOK) {
      log::Debug("cached list does not match its recorded checksum; ignoring it",
                 {{"list", src_.ID}});
      m = Meta{};
    }
  }
  // A record from the future (a clock set back, an edited file) is stale,
  // not fresh for ever.
  const Duration age = now() - m.FetchedAt;
  const bool fresh = m.Current() && age >= Duration(0) && age < maxAge();
  if (fresh && !force) {
    if (cacheOK) return fromCache(m, false);
    log::Debug("cache unreadable, refetching",
               {{"list", src_.ID}, {"err", Errorf("no cached copy at {}", Quote(rulesPath_))}});
  }
  auto got = download(m, cacheOK);
  noteDownload(got, cacheOK);
  if (got) return got;
  if (!cacheOK) return got;
  auto cached = fromCache(m, true);
  if (!cached) return got;
  // Bounded before rounding, so that an odd record cannot overflow it.
  const Duration century = Hour * (24 * 365 * 100);
  const Duration copyAge = std::clamp(now() - m.FetchedAt, -century, century);
  log::Warn("refresh failed, using cached copy",
            {{"list", src_.ID}, {"age", copyAge.Round(Minute)}, {"err", got.error()}});
  return cached;
}

// Records why a list without a usable copy could not be downloaded, and
// forgets it once a download succeeds. A record that cannot be written
// only costs the interface its explanation.
void LoadJob::noteDownload(const brisel::Result<lists::Result>& got, bool cacheOK) const {
  if (got) {
    if (!CheckWritablePath(DirName(failedPath_))) return;
    if (::unlink(failedPath_.c_str()) != 0 && errno != ENOENT) {
      log::Debug("could not remove a list's failure record", {{"list", src_.ID}, {"err", FromErrno("unlink", errno)}});
    }
    return;
  }
  if (cacheOK) return;
  if (Status st = WriteFileAtomic(failedPath_, got.error().Message()); !st) {
    log::Debug("could not record a list's failure", {{"list", src_.ID}, {"err", st.error()}});
  }
}

brisel::Result<lists::Result> LoadJob::download(Meta& m, bool cacheOK) {
  HTTPRequest req;
  req.URL = src_.URL;
  req.Timeout = opts_.Timeout;
  req.MaxBody = opts_.MaxBytes + 1;
  req.Headers.emplace_back("User-Agent", std::string(kUserAgent));
  // A security list whose change time is unknown is fetched in full, so
  // that the change time gets established.
  const bool conditional = cacheOK && m.Current() && !(security() && m.ChangedAt.IsZero());
  if (conditional && !m.ETag.empty()) req.Headers.emplace_back("If-None-Match", m.ETag);
  if (conditional && !m.LastModified.empty()) {
    req.Headers.emplace_back("If-Modified-Since", m.LastModified);
  }
  auto resp = transport_.Get(ctx_, req);
  if (!resp) return Fail(Wrapf(resp.error(), "fetching {}", Quote(src_.ID)));
  if (resp->Status == 304) return onNotModified(m, cacheOK);
  if (resp->Status == 200) return onOK(*resp, m);
  return Fail(Errorf("fetching {}: unexpected status {}", Quote(src_.ID), resp->StatusText));
}

brisel::Result<lists::Result> LoadJob::onNotModified(Meta& m, bool cacheOK) {
  m.FetchedAt = now();
  m.ShrunkSince = Time();
  auto text = encodeMeta(m);
  Status st = text ? WriteFileAtomic(metaPath_, *text) : Status(Fail(text.error()));
  if (!st) log::Debug("updating cache meta", {{"list", src_.ID}, {"err", st.error()}});
  return fromCache(m, !cacheOK);
}

brisel::Result<lists::Result> LoadJob::onOK(HTTPResponse& resp, Meta& m) {
  // The cap applies to the list as read: the decoded body, or the archive
  // member; an archive itself may be no larger either.
  if (resp.Truncated || resp.Body.size() > opts_.MaxBytes) return Fail(tooBig(src_, opts_.MaxBytes));
  std::string raw;
  if (src_.ArchivePath.empty()) {
    raw = std::move(resp.Body);
  } else {
    bool truncated = false;
    auto member = transport_.ReadArchive(resp.Body, src_.ArchivePath, src_.ID, opts_.MaxBytes + 1, truncated);
    if (!member) return Fail(member.error());
    if (truncated || member->size() > opts_.MaxBytes) return Fail(tooBig(src_, opts_.MaxBytes));
    raw = std::move(*member);
    resp.Body.clear();
  }
  lists::Result r;
  auto n = normalize(raw, r.Data);
  if (!n) return Fail(n.error());
  if (auto st = believable(*n, m); !st) return Fail(st.error());
  const Time at = now();
  const std::optional<Time> changed = contentDate(raw, resp.LastModified, at);
  r.FetchedAt = at;
  r.Source = src_;
  r.Path = rulesPath_;
  r.Rules = *n;
  r.Cached = false;
  return store(resp, changed, std::move(r), m);
}

// The shrink guard: a download that is empty, or under half of a cached
// copy of at least 1000 rules, is held back until that has gone on for
// three days.
Status LoadJob::believable(int64_t n, Meta& m) {
  const int64_t c = m.Current() ? m.Count : 0;
  const bool suspicious = n == 0 || (c >= 1000 && n < c / 2);
  if (!suspicious) return Ok();
  const Time at = now();
  if (!m.ShrunkSince.IsZero() && at - m.ShrunkSince >= Hour * (24 * kShrinkDays)) {
    log::Warn("list has come back much smaller for days; using it",
              {{"list", src_.ID}, {"rules", n}, {"was", c}, {"since", m.ShrunkSince.RFC3339()}});
    return Ok();
  }
  if (m.ShrunkSince.IsZero()) {
    m.ShrunkSince = at;
    auto text = encodeMeta(m);
    Status st = text ? WriteFileAtomic(metaPath_, *text) : Status(Fail(text.error()));
    if (!st) log::Debug("noting a held-back list", {{"list", src_.ID}, {"err", st.error()}});
  }
  if (n > 0) {
    return Fail(Errorf("list {} came back with {} rules where the cached copy has {}; keeping the "
                       "cached copy unless it goes on doing so for {} days",
                       Quote(src_.ID), n, c, kShrinkDays));
  }
  return Fail(Errorf("list {} came back with no rules in it; not using it unless it goes on doing "
                     "so for {} days",
                     Quote(src_.ID), kShrinkDays));
}

brisel::Result<lists::Result> LoadJob::store(const HTTPResponse& resp, std::optional<Time> changed,
                                             lists::Result r, const Meta& old) {
  // The download is in memory: a cache that cannot take it (a full disk)
  // is logged and the list used from memory, the old copy left as it was.
  auto unstored = [&](const Error& e) {
    log::Error("could not cache the downloaded list; using it from memory",
               {{"list", src_.ID}, {"err", Wrapf(e, "caching list {}", Quote(src_.ID))}});
    r.Path.clear();
    return std::move(r);
  };
  if (auto st = WriteFileAtomic(rulesPath_, r.Data); !st) return unstored(st.error());
  Meta m;
  m.Sum = sha256Hex(r.Data);
  if (changed) {
    m.ChangedAt = *changed;
  } else if (m.Sum == old.Sum && !old.ChangedAt.IsZero()) {
    m.ChangedAt = old.ChangedAt;
  } else {
    m.ChangedAt = r.FetchedAt;
  }
  m.FetchedAt = r.FetchedAt;
  m.ETag = resp.ETag;
  m.LastModified = resp.LastModified;
  m.URL = src_.URL;
  m.Count = r.Rules;
  m.Normalizer = kNormalizerVersion;
  auto text = encodeMeta(m);
  Status st = text ? WriteFileAtomic(metaPath_, *text) : Status(Fail(text.error()));
  if (!st) {
    // The rules file is new but its record is not: drop the copy, so the
    // old record never vouches for it.
    if (CheckWritablePath(DirName(rulesPath_))) ::unlink(rulesPath_.c_str());
    return unstored(st.error());
  }
  return r;
}

}  // namespace

Fetcher::Fetcher(std::string dir, Transport transport, FetcherOptions opts)
    : dir_(std::move(dir)), transport_(std::move(transport)), opts_(opts) {}

brisel::Result<lists::Result> Fetcher::Load(const Context& ctx, bool force, const Source& src) const {
  LoadJob job(dir_, transport_, opts_, ctx, src);
  return job.Run(force);
}

brisel::Result<std::shared_ptr<Fetcher>> NewFetcher(const std::string& dir, Transport transport, FetcherOptions opts) {
  if (auto st = MakeDirs(dir, 0755); !st) {
    return Fail(Wrapf(st.error(), "creating list cache {}", Quote(dir)));
  }
  return std::make_shared<Fetcher>(dir, std::move(transport), opts);
}

}  // namespace brisel::lists
