// Engine::Load: reading the bundles line by line into the domain set and the
// two adblock builders, building them, and publishing the result.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/filter/domain_cache.h"
#include "internal/filter/engine.h"
#include "internal/filter/engine_state.h"

namespace brisel::filter {
namespace {

// Bytes of list text per plain entry, for sizing the domain-set builder.
constexpr size_t kBytesPerEntry = 22;

using LineFunc = std::function<void(std::string_view)>;

// Calls fn for every trimmed, non-empty line of text. A line that does not
// fit in kMaxLineBytes together with its line break is skipped and counted:
// one such line must not cost the list every other rule in it.
void EachLineOfText(std::string_view text, const LineFunc& fn, size_t& longLines) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (line.size() >= kMaxLineBytes) {
      ++longLines;
    } else if (std::string_view t = TrimSpace(line); !t.empty()) {
      fn(t);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

using Fd = UniqueFd;

// Streams a file through a fixed buffer, line by line, never whole; an
// over-long line is skipped and counted as in EachLineOfText.
Status EachLineOfFile(int fd, const LineFunc& fn, size_t& longLines) {
  constexpr size_t kBuf = 1 << 20;
  std::string buf(kBuf, '\0');
  size_t have = 0;        // bytes of buf holding the unfinished line
  bool skipping = false;  // inside an over-long line whose start is gone
  for (;;) {
    const ssize_t n = ::read(fd, buf.data() + have, kBuf - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(FromErrno("read", errno));
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), have + static_cast<size_t>(n));
    const size_t lastNl = chunk.rfind('\n');
    if (lastNl == std::string_view::npos) {
      have = chunk.size();
      if (skipping || have >= kMaxLineBytes) {
        if (!skipping) ++longLines;
        skipping = true;
        have = 0;
      }
      continue;
    }
    if (skipping) {
      chunk.remove_prefix(chunk.find('\n') + 1);  // the rest of the skipped line
      skipping = false;
    }
    const size_t end = chunk.rfind('\n');
    if (end != std::string_view::npos) EachLineOfText(chunk.substr(0, end + 1), fn, longLines);
    const std::string_view tail = end == std::string_view::npos ? chunk : chunk.substr(end + 1);
    if (tail.size() >= kMaxLineBytes) {
      ++longLines;
      skipping = true;
      have = 0;
      continue;
    }
    std::memmove(buf.data(), tail.data(), tail.size());
    have = tail.size();
  }
  if (!skipping) EachLineOfText(std::string_view(buf.data(), have), fn, longLines);
  return Ok();
}

// The bytes that make a "||<name>^" line more than a plain domain rule, as
// a table: one look-up a byte instead of a search of the set per byte.
constexpr std::array<bool, 256> kRuleMarks = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("^|@$/*,~=:?")) t[c] = true;
  return t;
}();

// The name of a plain domain rule "||<name>^", or nothing.
std::optional<std::string_view> PlainDomain(std::string_view line) {
  if (line.size() < 4 || !HasPrefix(line, "||") || line.back() != '^') return std::nullopt;
  const std::string_view name = line.substr(2, line.size() - 3);
  bool dot = false;
  for (char c : name) {
    if (kRuleMarks[static_cast<unsigned char>(c)]) return std::nullopt;
    dot |= c == '.';
  }
  if (!dot) return std::nullopt;
  return name;
}

size_t EstimateEntries(const std::vector<Bundle>& bundles) {
  size_t bytes = 0;
  for (const Bundle& b : bundles) {
    if (!b.Path.empty()) {
      struct stat st {};
      if (::stat(b.Path.c_str(), &st) == 0 && st.st_size > 0) bytes += st.st_size;
    } else {
      bytes += b.Rules.size();
    }
  }
  return bytes / kBytesPerEntry;
}

struct Builders {
  domainset::Builder domains;
  AdblockBuilder main;
  AdblockBuilder custom;
};

// How one bundle's reading went: its rules beyond plain domain names, and
// its skipped lines.
struct ReadCount {
  size_t others = 0;
  size_t longLines = 0;
};

// Reads a bundle into the builders; with withDomains false its plain
// domain names are passed over (the domain set came from the cache).
Status ReadBundle(const Bundle& b, Builders& out, ReadCount& n, bool withDomains) {
  const auto list = static_cast<int32_t>(b.ID);
  const LineFunc fn = [&](std::string_view line) {
    if (auto name = PlainDomain(line)) {
      if (withDomains) out.domains.Add(*name, list);
    } else {
      ++n.others;
      (b.ID < kFirstCustomList ? out.main : out.custom).add(line, b.ID);
    }
  };
  if (b.Path.empty()) {
    EachLineOfText(b.Rules, fn, n.longLines);
    return Ok();
  }
  Fd fd(::open(b.Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return Fail(
        Wrapf(FromErrno("open " + b.Path, errno), "opening rules for list {}", Quote(b.Name)));
  }
  if (auto st = EachLineOfFile(fd.get(), fn, n.longLines); !st) {
    return Fail(Wrapf(st.error(), "reading rules for list {}", Quote(b.Name)));
  }
  return Ok();
}

// The cache's note: one byte a bundle, '1' for a bundle that must be read
// again for what the domain set does not hold (other rules, or skipped
// lines to count), '0' for one the set holds whole.
char NoteOf(const ReadCount& n) { return n.others > 0 || n.longLines > 0 ? '1' : '0'; }

// Fills names, classes and the serious lists of the bundles into ls.
void DescribeBundles(const std::vector<Bundle>& bundles, ListsState& ls) {
  boost::unordered_flat_map<std::string, int> groupClass;
  for (const Bundle& bundle : bundles) {
    ls.names[bundle.ID] = bundle.Name;
    auto [it, added] = groupClass.try_emplace(bundle.Group, static_cast<int>(groupClass.size()));
    ls.classes[bundle.ID] = it->second;
    if (bundle.Group == "security" || bundle.ID == kRemoteAccessList) ls.security.insert(bundle.ID);
  }
}

// The domain set from the cache: only the bundles whose note asks for it
// are read, for their other rules and skipped lines.
Status ReadCached(const std::vector<Bundle>& bundles, domainset::Snapshot& cached, ListsState& lists,
                  Builders& b, size_t& longLines) {
  for (size_t i = 0; i < bundles.size(); ++i) {
    if (cached.note[i] == '0') continue;
    ReadCount n;
    if (auto st = ReadBundle(bundles[i], b, n, false); !st) return st;
    longLines += n.longLines;
  }
  lists.domains = std::make_shared<const domainset::Set>(std::move(cached.set));
  return Ok();
}

// Reads every bundle and builds the domain set; note gets each bundle's
// NoteOf.
Status ReadAll(const std::vector<Bundle>& bundles, ListsState& lists, Builders& b, size_t& longLines,
               std::string& note) {
  b.domains = domainset::NewBuilder(EstimateEntries(bundles));
  for (const Bundle& bundle : bundles) {
    ReadCount n;
    if (auto st = ReadBundle(bundle, b, n, true); !st) return st;
    longLines += n.longLines;
    note += NoteOf(n);
  }
  const ListsState* ls = &lists;
  lists.domains = std::make_shared<const domainset::Set>(
      b.domains.BuildClasses([ls](int32_t list) { return ls->scopeOf(list).cls; }));
  return Ok();
}

}  // namespace

void Engine::SetDomainCache(std::string path) { domainCache_ = std::move(path); }

Status Engine::Load(const std::vector<Bundle>& bundles) {
  Status st = loadLists(bundles);
  // The builders' buffers and the list text read were freed in the heap's
  // middle, under the new stores: without this they would stay resident
  // for the life of the process.
  malloc_trim(0);
  return st;
}

Status Engine::loadLists(const std::vector<Bundle>& bundles) {
  Builders b;
  auto lists = newListsState();
  DescribeBundles(bundles, *lists);
  const std::string key = domainCache_.empty() ? "" : DomainCacheKey(bundles, *lists);
  auto cached = key.empty() ? std::nullopt : ReadDomainCache(domainCache_, key);
  size_t longLines = 0;
  if (cached && cached->note.size() == bundles.size()) {
    if (auto st = ReadCached(bundles, *cached, *lists, b, longLines); !st) return st;
  } else {
    std::string note;
    if (auto st = ReadAll(bundles, *lists, b, longLines, note); !st) return st;
    // A list rewritten while it was read would leave a set of neither
    // version under the old key.
    if (!key.empty() && DomainCacheKey(bundles, *lists) == key) {
      WriteDomainCache(domainCache_, key, note, *lists->domains);
    }
  }
  lists->adblock = b.main.build();
  lists->extra = b.custom.build();

  filter::Stats stats;
  stats.LoadedAt = Time::Now();
  stats.Domains = lists->domains->Len();
  stats.DomainBytes = lists->domains->MemBytes();
  stats.Rules = lists->adblock->count() + lists->extra->count();
  stats.Lists = bundles.size();
  stats.LongLines = longLines;

  std::lock_guard lock(writeMu_);
  const auto cur = state();
  auto next = std::make_shared<EngineState>(*cur);
  next->lists = std::move(lists);
  stats.UserRules = next->user->Len();
  next->stats = stats;
  publish(std::move(next));
  return Ok();
}

}  // namespace brisel::filter
