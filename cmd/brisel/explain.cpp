#include "cmd/brisel/explain.h"

#include <strings.h>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/browserlock/browserlock.h"
#include "internal/configfile/store.h"
#include "internal/limits/limits.h"
#include "internal/platform/interface_window.h"

namespace brisel::ui {
namespace {

// The program's file name from its (quoted) path; empty when unknown.
std::string programName(const std::vector<std::string>& rest) {
  if (rest.empty()) return "";
  std::string_view p = rest[0];
  while (!p.empty() && p.front() == '"') p.remove_prefix(1);
  while (!p.empty() && p.back() == '"') p.remove_suffix(1);
  const size_t slash = p.find_last_of("\\/");
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  if (p == ".") return "";
  return std::string(p);
}

constexpr std::string_view kAppsText =
    "Open Brisel and look at the Apps page to change this. If a settings password is set, you will need it.";
constexpr std::string_view kLimitText =
    "It opens again tomorrow. To change its daily limit, open Brisel and look at Usage, Daily limits. More time takes "
    "the settings password, or your accountability partner's code, if one is set.";

}  // namespace

std::string BlockedLaunchText(const std::vector<std::string>& rest, const SpentLookup& spent) {
  const std::string exe = programName(rest);
  const std::string name = exe.empty() ? "That program" : exe;
  if (!exe.empty()) {
    if (auto s = spent ? spent(exe) : std::nullopt) {
      const std::string first = s->allowance <= Duration()
                                    ? s->name + " is not allowed today."
                                    : fmt::format("{} has had its time for today ({}).", s->name, Roughly(s->allowance));
      return first + "\n\n" + std::string(kLimitText);
    }
    if (auto b = browsertable::Named(exe)) {
      return fmt::format(
          "{0} is blocked by Brisel.\n\nBrisel cannot filter {0}, so it is not allowed to run while the browser lock "
          "is on. Use one of the browsers it does filter, or open Brisel and look at Browsers, Browser lock. If a "
          "settings password is set, you will need it.",
          b->Name);
    }
  }
  return name + " is blocked by Brisel.\n\n" + std::string(kAppsText);
}

std::optional<Spent> SpentToday(const std::string& exe) {
  auto path = config::DefaultPath();
  if (!path) return std::nullopt;
  config::Config cfg;
  if (!config::Load(*path, &cfg)) return std::nullopt;
  auto ledger = limits::Read(DirName(*path));
  if (!ledger) return std::nullopt;
  const Time now = Time::Now();
  ledger->Roll(now);
  for (const limits::Status& s : ledger->Statuses(cfg.Limits.Rules, now)) {
    if (s.Out && !s.Exe.empty() && strcasecmp(s.Exe.c_str(), exe.c_str()) == 0)
      return Spent{s.Name, Second * s.Allowance};
  }
  return std::nullopt;
}

void ExplainBlockedLaunch(const std::vector<std::string>& rest) {
  const std::string text = BlockedLaunchText(rest, SpentToday);
  if (!platform::InteractiveSession()) {
    log::Info("a blocked launch was explained where nobody can see a box", {{"text", text}});
    return;
  }
  if (auto r = platform::ShowMessageBox(text, "Brisel", platform::kMessageBoxInfoSystemModal); !r)
    log::Warn("the blocked-launch box could not be shown", {{"err", r.error()}, {"text", text}});
}

std::string Roughly(Duration d) {
  const int64_t m = d / Minute;
  if (m <= 0) return "none";
  if (m % 60 == 0) return m == 60 ? "1 hour" : fmt::format("{} hours", m / 60);
  if (m <= 60) return fmt::format("{} minutes", m);
  return fmt::format("{}h {}m", m / 60, m % 60);
}

}  // namespace brisel::ui
