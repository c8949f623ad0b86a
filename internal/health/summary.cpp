// The settings section of the support report: every switch as on or off
// and every list as its number of entries, so nothing the owner listed is
// copied out.
#include <algorithm>

#include <fmt/format.h>

#include "internal/health/health.h"
#include "internal/health/support.h"

namespace brisel::health {
namespace {

const char* onOff(bool b) { return b ? "on" : "off"; }

std::string pausedUntil(Time t) {
  if (t.IsZero()) return "-";
  const CivilTime c = t.LocalCivil();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace

void writeSettingsSummary(std::string* out, const config::Config& c) {
  const config::Filtering& f = c.Filtering;
  const config::Browsers& b = c.Browsers;
  const config::FakeSite& p = c.FakeSite;
  const config::Egress& e = c.Egress;
  const config::WebFilter& w = c.WebFilter;
  const int64_t newSiteDays = !p.WarnNewSites ? 0 : p.NewSiteDays > 0 ? p.NewSiteDays : 30;
  const auto plansOn = std::count_if(c.Plans.begin(), c.Plans.end(), [](const config::Plan& pl) { return pl.On; });
  reportLine(out, "Settings");
  reportLine(out, fmt::format("  filtering       {}; groups {}; block mode {}", onOff(f.Enabled), commaList(f.Groups),
                        f.BlockMode));
  reportLine(out, fmt::format("  own rules       {} blocked, {} allowed, {} custom lists", f.Block.size(), f.Allow.size(),
                        f.CustomLists.size()));
  reportLine(out, "  paused until    " + pausedUntil(f.PauseUntil));
  reportLine(out, fmt::format("  upstream        {} over {}", c.Upstream.Provider, c.Upstream.Transport));
  reportLine(out, fmt::format("  system DNS      takeover {}, adapters {} named", onOff(c.SystemDNS.Apply),
                        c.SystemDNS.Adapters.size()));
  reportLine(out, fmt::format("  safe search     {}, YouTube {}", onOff(c.SafeSearch.Enabled), c.SafeSearch.YouTube));
  reportLine(out, fmt::format("  browsers        DoH lock {}, proxy pin {}, no private browsing {}, proxy extensions blocked "
                        "{}, WebRTC limited {}",
                        onOff(b.LockDoH), onOff(b.LockProxy), onOff(b.BlockIncognito), onOff(b.BlockProxyExtensions),
                        onOff(b.ProtectWebRTC)));
  reportLine(out, fmt::format("  scam guard      notifications blocked {} ({} sites allowed), dangerous-site warnings held {}",
                        onOff(b.BlockNotifications), b.NotificationSites.size(), onOff(b.SafeBrowsing)));
  reportLine(out, fmt::format("  remote access   blocked {} ({} programs allowed: {})", onOff(c.RemoteAccess.Block),
                        c.RemoteAccess.Allow.size(), commaList(c.RemoteAccess.Allow)));
  reportLine(out, fmt::format("  fake sites      look-alikes blocked {}, sign-in warning {}, scam pages stopped {}, {} own "
                        "sites",
                        onOff(p.BlockLookalikes), onOff(p.WarnLogins), onOff(p.StopScamPages), p.Sites.size()));
  reportLine(out, fmt::format("  new sites       warned {}, under {} days", onOff(p.WarnNewSites), newSiteDays));
  reportLine(out, fmt::format("  egress lockdown {} (LAN {}, DoT {}, known DoH {}, {} exceptions)", onOff(e.Enabled),
                        onOff(e.AllowLAN), onOff(e.BlockDoT), onOff(e.BlockKnownDoH), e.Allow.size()));
  reportLine(out, fmt::format("  apps            {}, {} rules", onOff(c.Apps.Enabled), c.Apps.Rules.size()));
  reportLine(out, fmt::format("  files           {}, {} rules", onOff(c.Paths.Enabled), c.Paths.Rules.size()));
  reportLine(out, fmt::format("  extensions      {}, {} rules", onOff(c.Extensions.Enabled), c.Extensions.Rules.size()));
  reportLine(out, fmt::format("  browser lock    {}, {} allowed", onOff(c.Lock.Enabled), c.Lock.Allow.size()));
  reportLine(out, fmt::format("  page filter     {}", onOff(c.PageFilter.Enabled)));
  reportLine(out, fmt::format("  web filter      {}, tracking tags removed {}, fingerprint noise {} ({} sites left alone)",
                        onOff(w.Enabled), onOff(w.StripTrackingParams), onOff(w.Noise), w.NoiseExcept.size()));
  reportLine(out, fmt::format("  plans           {}, {} on", c.Plans.size(), plansOn));
  reportLine(out, fmt::format("  hosts file      watch {}, revert {}", onOff(c.Hosts.Watch), onOff(c.Hosts.Revert)));
  reportLine(out, fmt::format("  statistics      {}, query log {}", onOff(c.Statistics.Enabled),
                        onOff(c.Statistics.QueryLog)));
  reportLine(out, fmt::format("  usage           apps {}, sites {}", onOff(c.Usage.Apps), onOff(c.Usage.Sites)));
  reportLine(out, fmt::format("  protection      password {}, uninstall protection {}, unblock delay {}",
                        c.Protection.PasswordHash.empty() ? "not set" : "set", onOff(c.Protection.LockService),
                        c.Protection.UnblockDelay.String()));
}

}  // namespace brisel::health
