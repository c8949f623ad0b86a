// The answers of first-run setup turned into settings, one sentence for
// every change. Each step switches on, adds or raises, never the reverse.
#include <algorithm>

#include <fmt/format.h>

#include "internal/lists/lists.h"
#include "internal/providers/providers.h"
#include "internal/remoteaccess/remoteaccess.h"
#include "internal/safesearch/safesearch.h"
#include "internal/uiapi/setup.h"

namespace brisel::uiapi {
namespace {

// A payment site's domain with a digit in place of a letter.
constexpr std::string_view kLookalikeExample = "paypa1.com";
// The sites of the child's daily limits, with their minutes.
constexpr std::string_view kChildSites[] = {"youtube.com", "tiktok.com"};
constexpr int64_t kChildWeekdayMinutes = 60, kChildWeekendMinutes = 120;
// A resolver that blocks adult content by itself.
constexpr std::string_view kFamilyProvider = "cloudflare-family";

// The work-hours plan's groups, with the names said of them.
struct FocusGroup {
  std::string_view id, said;
};
constexpr FocusGroup kFocusGroups[] = {{"social", "social media"}, {"games", "games"}, {"shopping", "shopping"}};

template <typename List>
bool has(const List& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

template <typename List>
void addMissing(List& list, std::string_view item) {
  if (!has(list, item)) list.push_back(std::string(item));
}

// Switches a setting on when it is off; whether it did.
bool switchOn(bool& setting) {
  if (setting) return false;
  setting = true;
  return true;
}

config::Plan workHoursPlan() {
  config::Plan p;
  p.ID = "work-hours";
  p.Name = "Work hours";
  p.On = true;
  p.When = "block_during";
  p.Windows = {config::ScheduleWindow{{"mon", "tue", "wed", "thu", "fri"}, "09:00", "17:00"}};
  return p;
}

// The groups every setup blocks: those on by default, then security, ads
// and tracking.
void baseGroups(std::vector<std::string>& groups) {
  for (const lists::Group& g : lists::Groups()) {
    if (g.DefaultOn) addMissing(groups, g.ID);
  }
  for (std::string_view id : {"security", "ads", "tracking"}) addMissing(groups, id);
}

// The two phishing warnings that work through the content filter.
void phishingWarnings(config::Config& r, std::vector<std::string>& said) {
  if (switchOn(r.FakeSite.WarnLogins)) {
    said.push_back("a warning before signing in on a page that pretends to be a site it is not");
  }
  if (switchOn(r.FakeSite.StopScamPages)) {
    said.push_back(
        "fake virus warnings taken out of full screen, silenced and covered with a warning that says what they are");
  }
}

void everyAd(config::Config& r, std::vector<std::string>& said) {
  r.WebFilter.Enabled = r.WebFilter.BlockQUIC = r.WebFilter.FilterYouTube = true;
  said.push_back(
      "the content filter on, which removes the ads a website serves itself by decrypting HTTPS pages with a "
      "certificate Brisel installs \u2014 turning Ads off under Websites takes it away again");
  phishingWarnings(r, said);
}

void scams(config::Config& r, std::vector<std::string>& said) {
  if (!r.WebFilter.Enabled) {
    r.WebFilter.Enabled = r.WebFilter.BlockQUIC = true;
    said.push_back(
        "the content filter on, which the page warnings work through: it reads each HTTPS page with a certificate "
        "Brisel installs");
  }
  phishingWarnings(r, said);
  if (switchOn(r.FakeSite.WarnNewSites)) {
    said.push_back(
        "a warning on websites registered only days ago, which is what fake shops and phishing pages nearly always "
        "are");
  }
}

void childPrivacy(config::Config& r, std::vector<std::string>& said) {
  r.Browsers.BlockIncognito = r.Statistics.Private = r.Protection.LockService = r.Lock.Enabled = true;
  if (childLimits(r)) {
    said.push_back(
        "an hour of YouTube and TikTok a day on school days and two at the weekend \u2014 add their games under "
        "Usage, Daily limits");
  }
  said.push_back(
      "private browsing removed, the query log restricted to administrators, and the service locked against being "
      "stopped");
  said.push_back(
      "browsers Brisel cannot filter \u2014 Opera, Tor Browser and the rest \u2014 are stopped from running, since "
      "installing one would make every list above invisible. Allow any you actually need under Browsers, Browser "
      "lock");
}

void ownPrivacy(config::Config& r, std::optional<int> accounts, std::vector<std::string>& said) {
  r.Browsers.BlockIncognito = true;
  said.push_back("private browsing removed, because an unlogged window defeats the record this is for");
  if (accounts && *accounts > 1 && switchOn(r.Statistics.Private)) {
    said.push_back(fmt::format(
        "the query log restricted to administrators, since {} people's accounts sign in to this PC and each would "
        "otherwise be able to read the others' browsing",
        *accounts));
  }
}

// Step 14: exactly one of the child's, a shared machine's or one's own.
void privacy(config::Config& r, bool child, const SetupAnswers& a, std::optional<int> accounts,
             std::vector<std::string>& said) {
  if (child) return childPrivacy(r, said);
  if (a.Who == "shared") {
    r.Statistics.Private = true;
    said.push_back(
        "the query log restricted to administrators, so nobody on this machine can read anybody else's browsing");
    return;
  }
  ownPrivacy(r, accounts, said);
}

Duration undoDelay(std::string_view undo) {
  if (undo == "day") return Hour * 24;
  if (undo == "hour") return Hour;
  if (undo == "week") return Hour * 168;
  return Duration(0);
}

void resolver(config::Config& r, std::vector<std::string>& said) {
  if (r.SystemDNS.Apply) return;
  r.SystemDNS.Apply = true;
  r.Listener.Port = 53;
  said.push_back("Brisel becomes this machine's resolver, which is what makes any of the rest apply");
}

// Steps 7 and 8: what the adult, gambling and child goals block.
void adultAndGambling(config::Config& r, const SetupAnswers& a, bool child, std::vector<std::string>& groups,
                      std::vector<std::string>& said) {
  if (has(a.Goals, "adult") || child) {
    addMissing(groups, "adult");
    addMissing(groups, "dating");
    filterSearch(r);
    filteringUpstream(r);
    said.push_back(
        "adult content and dating blocked, safe search on, and an upstream resolver that filters adult content by "
        "itself");
  }
  if (has(a.Goals, "gambling") || child) {
    addMissing(groups, "gambling");
    said.push_back("gambling blocked");
  }
}

}  // namespace

std::pair<config::Config, std::vector<std::string>> applyAnswers(const config::Config& c, const SetupAnswers& a,
                                                                 Time now, std::optional<int> accounts) {
  config::Config r = c;
  std::vector<std::string> said;
  r.SetupAt = now;
  resolver(r, said);
  r.Filtering.Enabled = r.Filtering.DoHGuard = true;
  std::vector<std::string> groups(r.Filtering.Groups.begin(), r.Filtering.Groups.end());
  baseGroups(groups);
  said.push_back("ads, trackers, malware and scams blocked");
  for (std::string& s : scamBaseline(r, a.Remote)) said.push_back(std::move(s));
  const bool child = has(a.Goals, "child") || a.Who == "child";
  adultAndGambling(r, a, child, groups, said);
  for (const std::string& goal : a.Goals) {
    if (goal == "every_ad") everyAd(r, said);
  }
  if (has(a.Goals, "scams")) scams(r, said);
  r.Filtering.Groups = groups;
  if (has(a.Goals, "focus")) {
    if (auto names = focusPlan(r); !names.empty()) {
      said.push_back(fmt::format("{} blocked from 9 to 5 on weekdays, and left alone in the evenings and at the weekend",
                                 joinAnd(names)));
    }
  }
  r.Browsers.LockDoH = r.Browsers.LockProxy = r.Browsers.BlockProxyExtensions = true;
  privacy(r, child, a, accounts, said);
  said.push_back("browsers pinned by policy: no DNS-over-HTTPS of their own, no in-browser proxy, no proxy extensions");
  if (const Duration d = undoDelay(a.Undo); r.Protection.UnblockDelay < d) {
    r.Protection.UnblockDelay = d;
    said.push_back(fmt::format("a change that weakens protection waits {} before it takes effect", d.String()));
  }
  return {std::move(r), std::move(said)};
}

std::vector<std::string> scamBaseline(config::Config& r, const std::vector<std::string>& remote) {
  std::vector<std::string> said;
  if (switchOn(r.FakeSite.BlockLookalikes)) {
    said.push_back(fmt::format("addresses made to pass for real sites blocked, such as {}", kLookalikeExample));
  }
  if (switchOn(r.Browsers.SafeBrowsing)) {
    said.push_back(
        "the browsers' own warnings about dangerous sites and downloads kept on, without the button that goes past "
        "them in Chrome and Firefox");
  }
  if (switchOn(r.Browsers.BlockNotifications)) {
    said.push_back(
        "websites can no longer ask to show notifications, which is how fake virus warnings reach the desktop; "
        "allow any site you rely on, such as webmail, under Browsers");
  }
  if (r.RemoteAccess.Block) return said;
  std::vector<std::string> allowed, names;
  for (const std::string& id : remote) {
    for (const remoteaccess::Tool& t : remoteaccess::Tools()) {
      if (t.ID != id || has(allowed, id)) continue;
      allowed.push_back(t.ID);
      names.push_back(t.Name);
    }
  }
  r.RemoteAccess.Block = true;
  r.RemoteAccess.Allow = allowed;
  std::string s = "remote-access programs such as AnyDesk blocked, which a \u201ctech support\u201d scam needs installed";
  if (!names.empty()) s += ", except " + joinAnd(names);
  said.push_back(std::move(s));
  return said;
}

void filterSearch(config::Config& r) {
  r.SafeSearch.Enabled = true;
  auto mode = safesearch::ParseMode(r.SafeSearch.YouTube);
  if (!mode || *mode == "off") r.SafeSearch.YouTube = "moderate";
}

void filteringUpstream(config::Config& r) {
  if (auto p = providers::ByID(r.Upstream.Provider); p && p->Blocks.Adult && !p->Retired) return;
  auto family = providers::ByID(kFamilyProvider);
  if (!family) return;
  r.Upstream.Provider = family->ID;
  if (!family->DoH.empty()) {
    r.Upstream.Transport = "doh";
  } else if (!family->DoT.empty()) {
    r.Upstream.Transport = "dot";
  } else if (!family->Plain.empty()) {
    r.Upstream.Transport = "plain";
  }
}

bool childLimits(config::Config& r) {
  bool added = false;
  for (std::string_view site : kChildSites) {
    const bool ruled = std::any_of(r.Limits.Rules.begin(), r.Limits.Rules.end(),
                                   [&](const config::TimeLimit& l) { return l.Site == site; });
    if (ruled) continue;
    config::TimeLimit l;
    l.Site = std::string(site);
    l.Weekdays = kChildWeekdayMinutes;
    l.Weekend = kChildWeekendMinutes;
    r.Limits.Rules.push_back(std::move(l));
    added = true;
  }
  if (added) r.Limits.Enabled = true;
  return added;
}

std::vector<std::string> focusPlan(config::Config& r) {
  std::vector<config::Plan> plans = r.Plans;
  auto plan = std::find_if(plans.begin(), plans.end(), [](const config::Plan& p) { return p.ID == "work-hours"; });
  if (plan == plans.end()) plan = plans.insert(plans.end(), workHoursPlan());
  plan->On = true;
  std::vector<std::string> names;
  for (const FocusGroup& g : kFocusGroups) {
    const bool scheduled = std::any_of(r.Schedules.begin(), r.Schedules.end(),
                                       [&](const config::ScheduleEntry& e) { return e.Group == g.id; });
    if (has(r.Filtering.Groups, g.id) || has(plan->Groups, g.id) || scheduled) continue;
    plan->Groups.push_back(std::string(g.id));
    names.push_back(std::string(g.said));
  }
  if (plan->Groups.empty() && plan->Sites.empty() && plan->Apps.empty()) plans.erase(plan);
  r.Plans = std::move(plans);
  return names;
}

std::string joinAnd(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  std::string out = items.front();
  for (size_t i = 1; i < items.size(); ++i) out += (i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

}  // namespace brisel::uiapi
