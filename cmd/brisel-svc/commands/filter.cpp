#include "cmd/brisel-svc/commands/filter.h"

#include <malloc.h>

#include <cstdio>

#include <fmt/format.h>

#include "cmd/brisel-svc/engine/assembly.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/engineloop/assembly.h"
#include "internal/engineloop/enforced.h"
#include "internal/handler/decision.h"
#include "internal/lookalike/lookalike.h"

namespace brisel::svc {
namespace {

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// The rules of the settings given, built as the engine builds them.
Result<std::shared_ptr<filter::Engine>> buildRules(const Context& ctx, const config::Config& c, const RunOpts& o) {
  auto lists = listsOptions(o);
  if (!lists) return Fail(lists.error());
  return engineloop::BuildRules(ctx, c, Time::Now(), [&](const Context& x, const config::Config& e) {
    return engineloop::LoadBundles(x, e, *lists);
  });
}

}  // namespace

std::string mib(double bytes) { return fmt::format("{:.1f} MiB", bytes / 1048576.0); }

Status runCheck(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  config::Config enforced = engineloop::enforcedSettings(loaded->cfg, Time::Now());
  auto f = buildRules(ctx, enforced, o);
  if (!f) return Fail(f.error());
  TableWriter t;
  t.Row("DOMAIN\tVERDICT\tLIST\tRULE");
  std::shared_ptr<const lookalike::Matcher> matcher = loaded->cfg.Phishing.Lookalikes();
  for (const std::string& item : splitList(o.check)) {
    filter::Verdict v = (*f)->Check(item);
    if (v.Action == filter::ActionNone && matcher) {
      if (auto m = matcher->Imitates(item)) {
        v.Action = filter::ActionBlock;
        v.ListID = handler::kLookalikeList;
        v.ListName = std::string(handler::kLookalikeListName);
        v.Rule = m->How + " " + m->Home;
      }
    }
    t.Row(std::vector<std::string>{item, std::string(v.Action), v.ListName.empty() ? "-" : v.ListName, v.Rule.empty() ? "-" : v.Rule});
  }
  std::string out = t.String();
  if (auto up = upstreamFromConfig(loaded->cfg); up && up->provider.Filtered()) {
    out += fmt::format("\n{}, the upstream resolver, also blocks {} on its own, which this does not check; "
                       "-query asks the running resolver.\n",
                       up->provider.Name, up->provider.Blocks.Summary());
  }
  writeOut(out);
  (*f)->Close();
  return Ok();
}

namespace {

struct Heap {
  double inUse = 0, total = 0;
};

Heap heapNow() {
  malloc_trim(0);
  struct mallinfo2 mi = mallinfo2();
  return Heap{static_cast<double>(mi.uordblks), static_cast<double>(mi.arena + mi.hblkhd)};
}

}  // namespace

Status runMeasure(const Context& ctx, const RunOpts& o) {
  auto loaded = loadSettings(o.explicit_, o);
  if (!loaded) return Fail(loaded.error());
  Heap before = heapNow();
  Time start = Time::Now();
  auto f = buildRules(ctx, loaded->cfg, o);
  if (!f) return Fail(f.error());
  Duration took = Time::Now().Sub(start);
  Heap after = heapNow();
  filter::Stats s = (*f)->Stats();
  std::vector<std::string> groups(loaded->cfg.Filtering.Groups.begin(), loaded->cfg.Filtering.Groups.end());
  TableWriter t;
  t.Row(std::vector<std::string>{"groups", "[" + JoinStrings(groups, " ") + "]"});
  t.Row(std::vector<std::string>{"doh guard", loaded->cfg.Filtering.DoHGuard ? "true" : "false"});
  t.Row(std::vector<std::string>{"lists loaded", std::to_string(s.Lists)});
  t.Row(std::vector<std::string>{"domains (deduped)", std::to_string(s.Domains)});
  t.Row(std::vector<std::string>{"adblock rules", std::to_string(s.Rules)});
  t.Row(std::vector<std::string>{"my own rules", std::to_string(s.UserRules)});
  t.Row(std::vector<std::string>{"domain set size", mib(static_cast<double>(s.DomainBytes))});
  t.Row(std::vector<std::string>{"load time", took.Round(Millisecond).String()});
  t.Row(std::vector<std::string>{"heap in use", mib(after.inUse)});
  t.Row(std::vector<std::string>{"heap growth", mib(std::max(0.0, after.inUse - before.inUse))});
  t.Row(std::vector<std::string>{"total from OS", mib(after.total)});
  writeOut(t.String());
  (*f)->Close();
  return Ok();
}

}  // namespace brisel::svc
