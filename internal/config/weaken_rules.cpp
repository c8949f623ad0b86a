// The named weakening rules that Weakens runs in its place, one section of
// the settings each.
#include <fmt/format.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "internal/base/text.h"
#include "internal/browsertable/browsertable.h"
#include "internal/config/listed.h"
#include "internal/config/schedules.h"
#include "internal/config/weaken.h"
#include "internal/config/weaken_internal.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/schedule/schedule.h"

namespace brisel::config {

namespace weakening {

void append(Reasons& out, Reasons more) {
  for (std::string& r : more) out.push_back(std::move(r));
}

bool foldEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  icu::UnicodeString x = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), a.size()));
  icu::UnicodeString y = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), b.size()));
  return x.foldCase() == y.foldCase();
}

}  // namespace weakening

using namespace weakening;  // NOLINT: the helpers of this file's own rules

std::vector<std::string> weakerBrowserLock(const Config& o, const Config& n) {
  Reasons out;
  if (!o.Lock.Enabled) return out;
  if (!n.Lock.Enabled) {
    out.emplace_back(
        "the browser lock turned off, so any browser Brisel cannot filter may be installed and "
        "used");
    return out;
  }
  for (const std::string& a : n.Lock.Allow) {
    if (ListHolds(o.Lock.Allow, a)) continue;
    auto b = browsertable::Named(a);
    out.push_back(fmt::format("{} excepted from the browser lock, and Brisel cannot filter it",
                              b ? b->Name : a));
  }
  if (n.Lock.Every() > o.Lock.Every()) {
    out.push_back(fmt::format("a browser Brisel cannot filter goes unnoticed for {} instead of {}",
                              n.Lock.Every(), o.Lock.Every()));
  }
  return out;
}

std::vector<std::string> weakerTakeover(const Config& o, const Config& n) {
  Reasons out;
  if (!o.SystemDNS.Apply || !n.SystemDNS.Apply) return out;
  const std::vector<std::string>& oa = o.SystemDNS.Adapters;
  const std::vector<std::string>& na = n.SystemDNS.Adapters;
  if (oa.empty() && !na.empty()) {
    out.push_back(
        fmt::format("system DNS takeover narrowed from every adapter to {} of them", na.size()));
  } else if (!na.empty()) {
    for (const std::string& a : oa) {
      if (!ListHolds(na, a))
        out.push_back(fmt::format("adapter {} no longer has its DNS taken over", Quote(a)));
    }
  }
  if (o.Listener.Address != n.Listener.Address) {
    out.push_back(
        fmt::format("the resolver moves from {} to {} while this machine's adapters still point at "
                    "the loopback "
                    "address",
                    o.Listener.Address, n.Listener.Address));
  }
  if (o.Listener.Port != n.Listener.Port) {
    out.push_back(
        fmt::format("the resolver moves from port {} to port {}, which system DNS cannot point at",
                    o.Listener.Port, n.Listener.Port));
  }
  return out;
}

std::vector<std::string> weakerUpstream(const Config& o, const Config& n) {
  Reasons out;
  providers::Blocks ob = upstreamBlocks(o.Upstream);
  providers::Blocks nb = upstreamBlocks(n.Upstream);
  const std::pair<const char*, bool providers::Blocks::*> kinds[] = {
      {"adult content", &providers::Blocks::Adult},
      {"malware", &providers::Blocks::Malware},
      {"ads", &providers::Blocks::Ads},
  };
  for (const auto& [name, flag] : kinds) {
    if (ob.*flag && !(nb.*flag))
      out.push_back(fmt::format("the upstream resolver no longer blocks {}", name));
  }
  if (o.Upstream.Custom != n.Upstream.Custom) {
    out.push_back(
        fmt::format("the custom upstream resolver changed from {} to {}, which Brisel cannot tell "
                    "the filtering of",
                    orNone(o.Upstream.Custom), orNone(n.Upstream.Custom)));
  }
  if (o.Upstream.Bootstrap != n.Upstream.Bootstrap) {
    out.emplace_back(
        "the bootstrap resolver that looks up the custom upstream's name changed, which can "
        "redirect "
        "where it points");
  }
  if (turnedOff(o.Upstream.NoFallback, n.Upstream.NoFallback)) {
    out.emplace_back(
        "the plain-DNS fallback was allowed again, so a failed encrypted upstream drops to "
        "unencrypted "
        "DNS");
  }
  if (n.Upstream.Timeout > o.Upstream.Timeout) {
    out.push_back(fmt::format("the upstream timeout lengthened from {} to {}", o.Upstream.Timeout,
                              n.Upstream.Timeout));
  }
  return out;
}

std::vector<std::string> weakerLists(const Config& o, const Config& n) {
  Reasons out;
  for (const CustomList& l : o.Filtering.CustomLists) {
    bool kept = std::any_of(n.Filtering.CustomLists.begin(), n.Filtering.CustomLists.end(),
                            [&](const CustomList& x) { return foldEqual(x.Source, l.Source); });
    if (!kept)
      out.push_back(fmt::format("blocklist {} removed", Quote(l.Name.empty() ? l.Source : l.Name)));
  }
  return out;
}

std::vector<std::string> slowerWatch(const Config& o, const Config& n) {
  Reasons out;
  Duration oe = o.Extensions.Every();
  Duration ne = n.Extensions.Every();
  if (ne > oe && !o.Extensions.Rules.empty()) {
    out.push_back(
        fmt::format("browser extension policy is re-checked every {} instead of every {}", ne, oe));
  }
  if (o.SystemDNS.Apply && n.SystemDNS.WatchInterval > o.SystemDNS.WatchInterval) {
    out.push_back(fmt::format("a DNS change goes unnoticed for {} instead of {}",
                              n.SystemDNS.WatchInterval, o.SystemDNS.WatchInterval));
  }
  return out;
}

std::vector<std::string> weakerEgress(const Config& o, const Config& n) {
  Reasons out;
  if (!o.Egress.Enabled) return out;
  if (!n.Egress.Enabled) {
    out.emplace_back("DNS egress lockdown turned off, so any program can reach any resolver again");
    return out;
  }
  if (!o.Egress.AllowLAN && n.Egress.AllowLAN) {
    out.emplace_back("DNS to this machine's own network allowed again, which includes the router");
  }
  if (turnedOff(o.Egress.BlockDoT, n.Egress.BlockDoT))
    out.emplace_back("DNS-over-TLS allowed again");
  if (turnedOff(o.Egress.BlockKnownDoH, n.Egress.BlockKnownDoH)) {
    out.emplace_back("DNS-over-HTTPS straight to a resolver's address allowed again");
  }
  for (const std::string& a : n.Egress.Allow) {
    if (!ListHolds(o.Egress.Allow, a))
      out.push_back(fmt::format("{} excepted from the DNS egress lockdown", Quote(a)));
  }
  return out;
}

std::vector<std::string> weakerRemoteAccess(const Config& o, const Config& n) {
  Reasons out;
  if (!o.RemoteAccess.Block) return out;
  if (!n.RemoteAccess.Block) {
    out.emplace_back(
        "remote-access programs allowed again, which a \u201ctech support\u201d scam needs "
        "installed");
    return out;
  }
  const auto& tools = remoteaccess::Tools();
  for (const std::string& a : n.RemoteAccess.Allow) {
    if (ListHolds(o.RemoteAccess.Allow, a)) continue;
    auto it = std::find_if(tools.begin(), tools.end(),
                           [&](const remoteaccess::Tool& t) { return t.ID == a; });
    out.push_back((it != tools.end() ? it->Name : a) + " allowed to run and connect");
  }
  return out;
}

namespace {

// The new-site warning age in days: 0 when off, 0 days counting as 30.
int64_t newSiteDays(const FakeSite& p) {
  if (!p.WarnNewSites) return 0;
  return p.NewSiteDays == 0 ? 30 : p.NewSiteDays;
}

}  // namespace

std::vector<std::string> weakerFakeSite(const Config& o, const Config& n) {
  const FakeSite& op = o.FakeSite;
  const FakeSite& np = n.FakeSite;
  Reasons out;
  if (turnedOff(op.BlockLookalikes, np.BlockLookalikes))
    out.emplace_back("addresses imitating real sites no longer blocked");
  if (turnedOff(op.WarnLogins, np.WarnLogins))
    out.emplace_back("no warning before signing in on a fake page");
  if (turnedOff(op.StopScamPages, np.StopScamPages))
    out.emplace_back("fake virus warning pages no longer stopped");
  if (!op.AllowPastedCommands && np.AllowPastedCommands) {
    out.emplace_back(
        "commands a website puts on the clipboard to be pasted and run are no longer stopped");
  }
  if (!op.AllowRebinding && np.AllowRebinding) {
    out.emplace_back(
        "web pages can reach the router and other devices on this network through the browser (DNS "
        "rebinding)");
  }
  int64_t old_age = newSiteDays(op);
  int64_t new_age = newSiteDays(np);
  if (old_age > 0 && new_age == 0) {
    out.emplace_back("no warning on websites that are only days old");
  } else if (new_age > 0 && new_age < old_age) {
    out.push_back(fmt::format("the new-website warning only for sites under {} days old", new_age));
  }
  if (np.BlockLookalikes || np.WarnLogins) {
    for (const std::string& s : op.Sites) {
      if (!ListHolds(np.Sites, s)) out.push_back(s + " no longer protected from imitations");
    }
  }
  return out;
}

namespace {

// The first sample of the reference week and the number of quarter hours.
constexpr int kWeekSamples = 7 * 24 * 4;

// How many quarter hours of the reference week the group blocks.
int blockedQuarters(const schedule::Table& table, const std::string& group, Time start) {
  int n = 0;
  for (int i = 0; i < kWeekSamples; ++i) {
    if (table.Blocking(group, start.Add(Minute * (15 * i)))) ++n;
  }
  return n;
}

}  // namespace

std::vector<std::string> weakerSchedules(const Config& o, const Config& n) {
  Reasons out;
  auto old_table = ScheduleTable(o);
  auto new_table = ScheduleTable(n);
  if (!old_table || !new_table) return out;
  std::vector<std::string> groups = ScheduledGroups(o);
  for (std::string& g : ScheduledGroups(n)) {
    if (!ListHolds(groups, g)) groups.push_back(std::move(g));
  }
  const std::vector<std::string> old_effective = EffectiveGroups(o);
  const std::vector<std::string> new_effective = EffectiveGroups(n);
  const Time start = Time::Local(2026, 1, 5);
  for (const std::string& g : groups) {
    int old_count = ListHolds(old_effective, g) ? blockedQuarters(*old_table, g, start) : 0;
    int new_count = ListHolds(new_effective, g) ? blockedQuarters(*new_table, g, start) : 0;
    if (new_count < old_count) {
      Duration less = (Minute * (15 * (old_count - new_count))).Round(Minute);
      out.push_back(fmt::format("schedule for {} now blocks {} less per week", Quote(g), less));
    }
  }
  return out;
}

}  // namespace brisel::config
