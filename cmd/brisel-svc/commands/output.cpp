#include "cmd/brisel-svc/commands/output.h"

#include <cstdio>

#include "cmd/brisel-svc/parts/assembly.h"
#include "internal/base/text.h"
#include "internal/engineloop/assembly.h"

namespace brisel::svc {

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

std::string listText(const std::vector<std::string>& items) { return "[" + JoinStrings(items, " ") + "]"; }

const char* boolText(bool b) { return b ? "true" : "false"; }

std::string momentWords(Time t, Time now) {
  const CivilTime at = t.LocalCivil();
  const CivilTime n = now.LocalCivil();
  const std::string clock = fmt::format("at {:02d}:{:02d}", at.hour, at.minute);
  // The local midnight that many days after today's.
  auto midnight = [&](int days) { return Time::Local(n.year, n.month, n.day + days); };
  auto within = [&](int day) { return !(t < midnight(day)) && t < midnight(day + 1); };
  if (within(-1)) return "yesterday " + clock;
  if (within(0)) return "today " + clock;
  if (within(1)) return "tomorrow " + clock;
  return fmt::format("on {} {} {} {}", kDays[at.weekday], at.day, kMonths[at.month - 1], clock);
}

std::string laterDay(Time end, Time now) {
  const CivilTime n = now.LocalCivil();
  if (end < Time::Local(n.year, n.month, n.day + 1)) return "";
  if (end < Time::Local(n.year, n.month, n.day + 2)) return " tomorrow";
  const CivilTime e = end.LocalCivil();
  const std::string day = fmt::format(" on {} {} {}", kDays[e.weekday], e.day, kMonths[e.month - 1]);
  return e.year == n.year ? day : fmt::format("{} {}", day, e.year);
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The rules of the settings given, built as the engine builds them.
Result<std::shared_ptr<filter::Engine>> buildRules(const Context& ctx, const config::Config& c, const RunOpts& o) {
  auto lists = listsOptions(o);
  if (!lists) return Fail(lists.error());
  return engineloop::BuildRules(
      ctx, c, Time::Now(),
      [&](const Context& x, const config::Config& e) { return engineloop::LoadBundles(x, e, *lists); },
      engineloop::DomainCachePath(*lists));
}

}  // namespace brisel::svc
