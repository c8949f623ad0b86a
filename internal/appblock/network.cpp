// Network blocks: two firewall rules per program, added and removed through
// netsh with every setting its own argument.
#include <algorithm>

#include "internal/apprules/apprules.h"
#include "internal/appblock/blocks.h"
#include "internal/base/text.h"
#include "internal/netsh/netsh.h"

namespace brisel::appblock {

std::string FirewallRuleName(std::string_view exe, std::string_view dir) {
  return fmt::format("{}{} ({})", kRulePrefix, exe, dir);
}

std::vector<std::string> AddRuleArgs(std::string_view exe, std::string_view dir, std::string_view path) {
  return {"advfirewall",
          "firewall",
          "add",
          "rule",
          "name=" + FirewallRuleName(exe, dir),
          "dir=" + std::string(dir),
          "action=block",
          "program=" + std::string(path),
          "enable=yes",
          "profile=any"};
}

Status BlockNetwork(const Context& ctx, std::string_view exe, std::string_view path) {
  if (Status st = apprules::CheckArgumentText(exe, path); !st) return st;
  for (std::string_view dir : {"out", "in"}) {
    // A stale rule of the same name, perhaps bound to another path, goes
    // first; its absence is no failure.
    (void)netsh::DeleteRule(ctx, FirewallRuleName(exe, dir));
    if (Status st = netsh::Run(ctx, AddRuleArgs(exe, dir, path)); !st) {
      return Fail(Wrapf(st.error(), "adding the {}bound rule for {}", dir, exe));
    }
  }
  return Ok();
}

Status UnblockNetwork(const Context& ctx, std::string_view exe) {
  Status first = Ok();
  for (std::string_view dir : {"out", "in"}) {
    Status st = netsh::DeleteRule(ctx, FirewallRuleName(exe, dir));
    if (!st && first) first = st;
  }
  return first;
}

std::vector<std::string> ParseRuleListing(std::string_view listing) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    start = end + 1;
    size_t at = line.find(kRulePrefix);
    if (at == std::string_view::npos) continue;
    std::string_view name = TrimSpace(line.substr(at + kRulePrefix.size()));
    if (size_t cut = name.rfind(" ("); cut != std::string_view::npos && cut > 0) name = name.substr(0, cut);
    if (name.empty() || std::ranges::find(out, name) != out.end()) continue;
    out.emplace_back(name);
  }
  return out;
}

Result<std::vector<std::string>> ListRules(const Context& ctx) {
  std::string output;
  Status st = netsh::Output(ctx, {"advfirewall", "firewall", "show", "rule", "name=all", "dir=out"}, &output);
  if (!st) return Fail(Wrapf(st.error(), "listing firewall rules"));
  return ParseRuleListing(output);
}

}  // namespace brisel::appblock
