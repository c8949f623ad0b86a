#include "internal/uiapi/blocking.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/appblock/manager.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/browserlock/browserlock.h"
#include "internal/extguard/snapshot.h"
#include "internal/filter/user_rules.h"
#include "internal/pathblock/manager.h"
#include "internal/pathrules/winpath.h"
#include "internal/platform/token.h"
#include "internal/uiapi/programs.h"

namespace brisel::uiapi {
namespace {

std::vector<std::string> names(std::span<const std::string_view> in) { return {in.begin(), in.end()}; }

std::string errText(const Status& st) { return st ? "" : RefusalWords(st.error()); }

std::vector<AppRow> appRows(const appblock::Inspection& found) {
  std::vector<AppRow> rows;
  auto row = [&](const std::string& exe) -> AppRow& {
    for (auto& r : rows) {
      if (r.Exe == exe) return r;
    }
    rows.push_back(AppRow{exe});
    return rows.back();
  };
  for (const auto& exe : found.Network) {
    AppRow& r = row(exe);
    r.Network = r.Ours = true;
  }
  for (const auto& l : found.Launch) {
    AppRow& r = row(l.Exe);
    r.Launch = true;
    r.Ours = r.Ours || l.Ours;
  }
  return rows;
}

// Lower-case names of the programs running or installed here; a list that
// cannot be read adds nothing.
std::set<std::string> browsersOnThisMachine() {
  std::set<std::string> seen;
  if (auto running = RunningApps()) {
    for (const auto& a : *running) seen.insert(a.Exe);
  }
  for (const auto& a : InstalledApps()) seen.insert(apprules::NormalizeExe(a.Exe));
  return seen;
}

std::vector<browserlock::Stopped> journalSince(const API& api, Time since) {
  auto all = browserlock::ReadJournal(api.EngineRecord(layout::File::kBrowserLock));
  std::vector<browserlock::Stopped> out;
  if (!all) return out;
  for (auto& s : *all) {
    if (s.At > since) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

Result<AppsInfo> GetApps(const API& api, const Context& ctx) {
  auto c = api.Settings();
  if (!c) return Fail(c.error());
  AppsInfo v;
  v.Critical = names(apprules::NeverBlock());
  for (auto n : apprules::OwnPrograms()) v.Critical.emplace_back(n);
  v.NeedsConfirmation = names(apprules::RecoveryTools());
  v.Enabled = c->Apps.Enabled;
  v.ConfirmRecoveryTools = c->Apps.ConfirmRecoveryTools;
  v.Rules = c->Apps.Rules;
  v.Methods = {std::string(apprules::kNetwork), std::string(apprules::kLaunch)};
  auto found = appblock::Manager("", "").Inspect(ctx);
  if (!found) {
    v.Warning = "could not read what is blocked on this machine: " + found.error().Message();
    return v;
  }
  v.InForce = appRows(*found);
  return v;
}

std::string RefusalWords(const Error& e) {
  // The engine's own words name a command-line flag; the window has a switch.
  if (const auto* c = As<apprules::ErrNeedsConfirmation>(e)) {
    return fmt::format(
        "Blocking {} would take away a tool needed to undo a block. To block it anyway, turn on \u201cAllow "
        "blocking Command Prompt, PowerShell, Registry Editor and Task Manager\u201d under Recovery tools on the "
        "Apps screen.",
        c->Exe);
  }
  // A path as the person typed it, not quoted with its backslashes doubled.
  if (const auto* p = As<pathrules::ErrRefused>(e)) return fmt::format("{} cannot be blocked: {}.", p->Path, p->Reason);
  return e.Message();
}

std::string CheckApp(const apprules::Rule& r, bool confirmed) { return errText(apprules::Check(r, confirmed)); }

Result<PathsInfo> GetPaths(const API& api) {
  auto c = api.Settings();
  if (!c) return Fail(c.error());
  PathsInfo v;
  std::set<std::string> folded;
  for (auto& d : pathblock::RefusedDirs()) {
    if (folded.insert(pathrules::lowerUnicode(d)).second) v.Refused.push_back(d);
  }
  v.Audiences = {"users", "everyone"};
  v.Enabled = c->Paths.Enabled;
  v.Rules = c->Paths.Rules;
  auto states = pathblock::Manager(api.EngineRecord(layout::File::kPathSnapshot)).Inspect();
  if (!states) {
    v.Warning = "could not read which paths are blocked: " + states.error().Message();
    return v;
  }
  for (const auto& s : *states) v.InForce.push_back({s.Path, s.Audience, s.Denied, s.Missing || s.Replaced});
  return v;
}

std::string CheckPath(std::string_view path) { return errText(pathblock::Check(path)); }

Result<ExtensionsInfo> GetExtensions(const API& api) {
  auto c = api.Settings();
  if (!c) return Fail(c.error());
  ExtensionsInfo v;
  v.Enabled = c->Extensions.Enabled;
  v.Rules = c->Extensions.Rules;
  v.Elevated = platform::IsElevated();
  v.ReassertEvery = c->Extensions.Every().String();
  v.States = extguard::Manager(api.EngineRecord(layout::File::kExtSnapshot), c->Extensions.Every()).Inspect(v.Rules);
  return v;
}

std::string CheckExtension(const extrules::Rule& r) { return errText(extrules::Check(r.ID, r.InstallURL)); }

Result<BrowserLockInfo> GetBrowserLock(const API& api) {
  auto c = api.Settings();
  if (!c) return Fail(c.error());
  BrowserLockInfo v;
  v.SweepEvery = c->Lock.Every().String();
  v.Recent = journalSince(api, api.now() - Hour * 24);
  std::reverse(v.Recent.begin(), v.Recent.end());
  v.Enabled = c->Lock.Enabled;
  v.Allow = c->Lock.Allow;
  const std::set<std::string> here = browsersOnThisMachine();
  const std::vector<std::string> blocked = browsertable::Blocked(v.Allow);
  for (const auto& b : browsertable::Table()) {
    if (b.Supported) {
      v.Supported.push_back(b.Name);
      continue;
    }
    for (const auto& exe : b.Exes) {
      LockedBrowser row{b.Name, exe};
      row.Excepted = browsertable::Allowed(v.Allow, exe);
      row.ByName = std::binary_search(blocked.begin(), blocked.end(), exe);
      row.Installed = row.ByName && here.contains(exe);
      v.Installed += row.Installed ? 1 : 0;
      v.Browsers.push_back(std::move(row));
    }
  }
  std::stable_sort(v.Browsers.begin(), v.Browsers.end(), [](const LockedBrowser& a, const LockedBrowser& b) {
    return a.Installed != b.Installed ? a.Installed : a.Name < b.Name;
  });
  return v;
}

std::vector<browserlock::Stopped> StoppedBrowsersSince(const API& api, Time since) { return journalSince(api, since); }

std::string CheckBrowserException(std::string_view name) {
  const std::string n = ToLower(TrimSpace(name));
  if (n.empty()) return "Type the executable's name, for example opera.exe.";
  if (n.find_first_of("\\/:*?\"<>|") != std::string::npos) {
    return "An exception is a bare file name rather than a path: a launch block matches the name wherever the "
           "file is.";
  }
  if (n.size() < 4 || !HasSuffix(n, ".exe")) {
    return "That does not look like an executable name \u2014 it should end in .exe.";
  }
  if (browsertable::Classify(n) == browsertable::Class::SupportedOnly) {
    return "Brisel already filters that browser, so it is never blocked.";
  }
  return "";
}

RuleCheck CheckRule(std::string_view line) {
  RuleCheck c;
  c.Text = std::string(line);
  auto r = filter::ParseRule(line);
  if (!r) {
    c.Problem = r.error().Message();
    c.Title = Is(r.error(), filter::ErrTitleRule);
    return c;
  }
  c.Kind = r->Kind;
  c.Problem = NeverMatches(*r);
  c.Ok = c.Problem.empty();
  c.Note = r->Note;
  if (r->Kind == filter::KindHost) {
    c.Means = r->Host + " exactly, not its subdomains";
  } else if (r->Kind == filter::KindSuffix) {
    c.Means = r->Host + " and everything under it";
  } else if (r->Kind == filter::KindRegex) {
    c.Means = "any hostname matching " + (r->Re ? r->Re->pattern() : r->Text);
  } else {
    c.Means = r->Text;
  }
  return c;
}

std::vector<RuleCheck> CheckRules(const std::vector<std::string>& lines) {
  std::vector<RuleCheck> out;
  for (const auto& l : lines) out.push_back(CheckRule(l));
  return out;
}

}  // namespace brisel::uiapi
