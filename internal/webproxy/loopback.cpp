// Store apps' loopback exemptions and the QUIC block that routing through
// the loopback proxy needs.
#include <algorithm>

#include "internal/base/text.h"
#include "internal/netsh/netsh.h"
#include "internal/platform/netisolation.h"
#include "internal/webproxy/loopback.h"
#include "internal/webproxy/route_internal.h"

namespace brisel::webproxy {
namespace {

// Internet client, internet client-and-server, private network.
constexpr std::string_view kOnlineCapabilities[] = {"S-1-15-3-1", "S-1-15-3-2", "S-1-15-3-3"};

bool ContainsFold(const std::vector<std::string>& list, std::string_view sid) {
  return std::ranges::any_of(list, [&](const std::string& s) { return EqualFold(s, sid); });
}

}  // namespace

Result<std::vector<AppContainer>> appContainers() {
  auto records = platform::EnumAppContainers();
  if (!records) return Fail(Wrapf(records.error(), "listing app containers"));
  std::vector<AppContainer> out;
  std::vector<std::string> seen;
  for (const platform::AppContainerRecord& r : *records) {
    if (r.container.Empty()) continue;
    const std::string& sid = r.container.String();
    if (ContainsFold(seen, sid)) continue;  // the first entry wins
    seen.push_back(sid);
    AppContainer c{sid, r.name, false};
    c.Online = std::ranges::any_of(r.capabilities, [](const platform::Sid& cap) {
      return std::ranges::find(kOnlineCapabilities, cap.String()) != std::end(kOnlineCapabilities);
    });
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<std::string>> loopbackExempt() {
  auto sids = platform::LoopbackExemptions();
  if (!sids) return Fail(Wrapf(sids.error(), "reading the loopback exemptions"));
  std::vector<std::string> out;
  for (const platform::Sid& s : *sids) {
    if (!s.Empty()) out.push_back(s.String());
  }
  return out;
}

Status setLoopbackExempt(const std::vector<std::string>& texts) {
  std::vector<platform::Sid> sids;
  for (const std::string& t : texts) {
    auto sid = platform::Sid::Parse(t);
    if (!sid) return Fail(Wrapf(sid.error(), "parsing app container SID {}", Quote(t)));
    sids.push_back(*sid);
  }
  if (auto st = platform::SetLoopbackExemptions(sids); !st) return Fail(Wrapf(st.error(), "writing the loopback exemptions"));
  return Ok();
}

Result<std::vector<std::string>> missingFromLoopback() {
  auto containers = appContainers();
  if (!containers) return Fail(containers.error());
  auto exempt = loopbackExempt();
  if (!exempt) return Fail(exempt.error());
  std::vector<std::string> out;
  for (const AppContainer& c : *containers) {
    if (c.Online && !ContainsFold(*exempt, c.SID)) out.push_back(c.SID);
  }
  return out;
}

Status exemptFromLoopback(const std::vector<std::string>& sids) {
  if (sids.empty()) return Ok();
  auto exempt = loopbackExempt();
  if (!exempt) return Fail(exempt.error());
  return setLoopbackExempt(unionSIDs(*exempt, sids));
}

Status unexemptFromLoopback(const std::vector<std::string>& sids) {
  if (sids.empty()) return Ok();
  auto exempt = loopbackExempt();
  if (!exempt) return Fail(exempt.error());
  std::vector<std::string> kept = withoutSIDs(*exempt, sids);
  if (kept.size() == exempt->size()) return Ok();
  return setLoopbackExempt(kept);
}

std::vector<std::string> unionSIDs(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  std::vector<std::string> out = first;
  for (const std::string& s : second) {
    if (!ContainsFold(out, s)) out.push_back(s);
  }
  return out;
}

std::vector<std::string> withoutSIDs(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  std::vector<std::string> out;
  for (const std::string& s : first) {
    if (!ContainsFold(second, s)) out.push_back(s);
  }
  return out;
}

std::vector<std::string> BlockQUICArgs() {
  return {"advfirewall", "firewall",     "add",          "rule",           "name=" + std::string(kQUICRuleName),
          "dir=out",     "action=block", "protocol=UDP", "remoteport=443", "profile=any"};
}

Status BlockQUIC(const Context& ctx) {
  if (auto removed = UnblockQUIC(ctx); !removed) return Fail(removed.error());
  if (auto st = netsh::Run(ctx, BlockQUICArgs()); !st) return Fail(Wrapf(st.error(), "blocking QUIC"));
  return Ok();
}

Result<int> UnblockQUIC(const Context& ctx) {
  auto names = netsh::RuleNames(ctx, kFirewallRulePrefix);
  if (!names) return Fail(Wrapf(names.error(), "listing the firewall rules"));
  int removed = 0;
  for (const std::string& name : *names) {
    if (auto st = netsh::DeleteRule(ctx, name); !st) {
      return Fail(Wrapf(st.error(), "removing {}", Quote(name)).WithDetail(removed));
    }
    removed++;
  }
  return removed;
}

}  // namespace brisel::webproxy
