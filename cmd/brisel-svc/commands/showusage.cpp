#include "cmd/brisel-svc/commands/showusage.h"

#include <fmt/format.h>

#include <cmath>
#include <memory>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/commands/usage.h"
#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/parts/assembly.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/config/enforced.h"
#include "internal/store/store.h"
#include "internal/usage/store.h"

namespace brisel::svc {
namespace {

constexpr size_t kRows = 15;

// The first n code points of s.
std::string_view firstPoints(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
  }
  return s;
}

// s cut to width code points ("…" for the rest) and padded on the right.
std::string column(std::string_view s, size_t width) {
  std::string out(s);
  if (codePoints(s) > width) out = std::string(firstPoints(s, width - 1)) + "…";
  out.append(width - codePoints(out), ' ');
  return out;
}

void showAppUsage(const Context& ctx, const std::string& db_flag, bool apps, Duration window, std::string* out) {
  *out += "Applications — measured foreground time\n";
  if (!apps) {
    *out += "  off. Turn on usage.apps in the settings file, or on the\n  Settings screen under What is recorded.\n\n";
    return;
  }
  std::string path = db_flag;
  if (path.empty()) {
    auto p = usage::DefaultPath();
    if (!p) {
      *out += fmt::format("  unavailable: {}\n\n", p.error().Message());
      return;
    }
    path = *p;
  }
  auto db = usage::Store::Open(path, true);
  if (!db) {
    if (Is(db.error(), usage::ErrNoDatabase)) {
      *out += fmt::format("  nothing recorded yet ({})\n  Tracking runs inside the interface, which starts at login.\n\n", path);
    } else {
      *out += fmt::format("  unavailable: {}\n\n", db.error().Message());
    }
    return;
  }
  const Time now = Time::Now();
  auto rows = (*db)->Apps(ctx, now - window, now);
  if (!rows) {
    *out += fmt::format("  unavailable: {}\n\n", rows.error().Message());
    (void)(*db)->Close();
    return;
  }
  *out += fmt::format("  database: {} ({})\n", path, humanBytes((*db)->SizeBytes()));
  if (auto span = (*db)->Span(ctx); span && !span->first.IsZero()) {
    const CivilTime c = span->first.LocalCivil();
    *out += fmt::format("  recorded since: {:04}-{:02}-{:02} {:02}:{:02}\n", c.year, c.month, c.day, c.hour, c.minute);
  }
  if (rows->empty()) {
    *out += "\n  Nothing in this window.\n\n";
    (void)(*db)->Close();
    return;
  }
  int64_t total = 0;
  for (const auto& a : *rows) total += a.millis;
  *out += fmt::format("\n  total: {} across {} applications\n\n", humanDuration(Millisecond * total), rows->size());
  *out += fmt::format("  {:<28} {:>10} {:>8}  {}\n", "APPLICATION", "TIME", "OPENED", "");
  for (size_t i = 0; i < rows->size() && i < kRows; ++i) {
    const auto& a = (*rows)[i];
    const double share = total > 0 ? static_cast<double>(a.millis) / static_cast<double>(total) * 100 : 0;
    *out += fmt::format("  {} {:>10} {:>8}  {}\n", column(printable(a.name), 28),
                        humanDuration(Millisecond * a.millis), a.switches, bar(share));
  }
  if (rows->size() > kRows) *out += fmt::format("  ... and {} more\n", rows->size() - kRows);
  *out += "\n";
  (void)(*db)->Close();
}

// Whether the database holds no lookups at all.
bool storeEmpty(const Context& ctx, const store::Store& db) {
  store::TotalCounts totals;
  return db.Totals(ctx, &totals) && totals.Total == 0;
}

void showSiteUsage(const Context& ctx, bool sites, Duration window, const RunOpts& o, const config::Config& cfg,
                   std::string* out) {
  std::unique_ptr<store::Store> db;
  std::optional<Error> err;
  std::vector<store::SiteUsage> rows;
  if (sites) {
    auto st = openStore(true, o, cfg);
    if (!st) {
      err = st.error();
    } else {
      db = std::move(*st);
      auto r = db->Sites(ctx, window, static_cast<int>(kRows));
      if (r) rows = std::move(*r);
      else err = r.error();
    }
  }
  *out += "Websites — active minutes, derived from the query log\n"
          "  A site's figure is the number of minutes it was looked up in, not\n"
          "  time spent on the page: a browser resolves a name once and then\n"
          "  talks to that address for as long as it likes. These under-report\n"
          "  a long visit and never over-report one.\n";
  if (!sites) {
    *out += "\n  off. Needs usage.sites, statistics.enabled and\n  statistics.query_log all on.\n\n";
  } else if (err) {
    *out += fmt::format("\n  unavailable: {}\n", err->Message());
    auto path = storePath(o);
    const std::string hint = path && !FileExists(*path) ? serviceDatabaseHint(o, *path, "show-usage") : "";
    if (!hint.empty()) *out += "  " + ReplaceAll(hint, "\n", "\n  ") + "\n";
    *out += "\n";
  } else if (!rows.empty()) {
    *out += fmt::format("\n  {:<34} {:>8} {:>8} {:>9}\n", "SITE", "ACTIVE", "LOOKUPS", "BLOCKED");
    for (const auto& s : rows) {
      std::string active = s.ActiveMinutes > 0 ? fmt::format("{}m", s.ActiveMinutes) : "-";
      std::string name = (s.Lookups < s.Blocked ? "! " : "") + printable(s.Site);
      *out += fmt::format("  {} {:>8} {:>8} {:>9}\n", column(name, 34), active, s.Lookups, s.Blocked);
    }
    *out += "\n  ! = blocked more often than reached\n\n";
  } else {
    *out += "\n  Nothing in this window.\n";
    // A person's own database with nothing in it: the service counts
    // elsewhere, so the report says where.
    auto path = storePath(o);
    const std::string hint = path && storeEmpty(ctx, *db) ? serviceDatabaseHint(o, *path, "show-usage") : "";
    if (!hint.empty()) *out += "  " + ReplaceAll(hint, "\n", "\n  ") + "\n";
    *out += "\n";
  }
  if (db) (void)db->Close();
}

}  // namespace

std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1 controls (U+0080..U+009F) are two bytes in UTF-8: C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string describeWindow(Duration window) {
  const int64_t h = window / Hour;
  if (h >= 48) return fmt::format("the last {} days", h / 24);
  if (h <= 0) return fmt::format("the last {}", window.String());
  return fmt::format("the last {} hours", h);
}

std::string humanDuration(Duration d) {
  const int64_t s = std::llround(d.Seconds());
  const int64_t h = s / 3600;
  if (h > 0) return fmt::format("{}h {:02}m", h, (s % 3600) / 60);
  const int64_t m = s / 60;
  if (m == 0) return fmt::format("{}s", s);
  return fmt::format("{}m {:02}s", m, s % 60);
}

std::string humanBytes(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  const char units[] = {'K', 'M', 'G', 'T'};
  int64_t unit = 1024;
  size_t i = 0;
  for (; i < 3 && n / unit >= 1024; ++i) unit *= 1024;
  return fmt::format("{:.1f} {}iB", static_cast<double>(n) / static_cast<double>(unit), units[i]);
}

std::string bar(double percent) {
  const auto n = static_cast<int64_t>(std::floor(percent * 20 / 100 + 0.5));
  return std::string(static_cast<size_t>(std::clamp<int64_t>(n, 0, 20)), '#');
}

Status showUsage(const Context& ctx, const RunOpts& o, std::string* out) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  *out += fmt::format("settings file: {}\n", loaded->Path);
  const Duration window = o.usageWindow < Nanosecond ? Hour * 24 : o.usageWindow;
  *out += fmt::format("window:        {}\n\n", describeWindow(window));
  const Context rctx = Context::WithTimeout(ctx, Second * 30);
  const config::Config enforced = config::Enforced(loaded->Cfg, Time::Now());
  const bool sites = enforced.Usage.Sites && enforced.Statistics.Enabled && enforced.Statistics.QueryLog;
  showAppUsage(rctx, o.usageDB, enforced.Usage.Apps, window, out);
  showSiteUsage(rctx, sites, window, o, enforced, out);
  return Ok();
}

Status runShowUsage(const Context& ctx, const RunOpts& o) {
  std::string out;
  auto st = showUsage(ctx, o, &out);
  writeOut(out);
  return st;
}

}  // namespace brisel::svc
