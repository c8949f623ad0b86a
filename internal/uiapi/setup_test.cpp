// First-run setup: when it is needed, the sentences each answer set says
// (and a second run's fewer), the child's and the focus goal's settings,
// the remote tools kept, a longer delay kept, counting the accounts from
// the machine's profile list, and a settings file that cannot be read
// stopping every road with nothing written.
#include "internal/uiapi/setup.h"

#include <functional>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/platform/accounts.h"
#include "internal/platform/registry.h"
#include "internal/uiapi/fixture.h"

namespace brisel::uiapi {
namespace {

using Sentences = std::vector<std::string>;

const Time kNow = Time::Unix(1'773'100'000);

const std::string kResolver = "Brisel becomes this machine's resolver, which is what makes any of the rest apply";
const std::string kGroups = "ads, trackers, malware and scams blocked";
const std::string kLookalikes = "addresses made to pass for real sites blocked, such as paypa1.com";
const std::string kSafeBrowsing =
    "the browsers' own warnings about dangerous sites and downloads kept on, without the button that goes past them "
    "in Chrome and Firefox";
const std::string kNotifications =
    "websites can no longer ask to show notifications, which is how fake virus warnings reach the desktop; allow any "
    "site you rely on, such as webmail, under Browsers";
const std::string kRemote =
    "remote-access programs such as AnyDesk blocked, which a \u201ctech support\u201d scam needs installed";
const std::string kAdult =
    "adult content and dating blocked, safe search on, and an upstream resolver that filters adult content by itself";
const std::string kGambling = "gambling blocked";
const std::string kEveryAd =
    "the content filter on, which removes the ads a website serves itself by decrypting HTTPS pages with a "
    "certificate Brisel installs \u2014 turning Ads off under Websites takes it away again";
const std::string kWarnLogins = "a warning before signing in on a page that pretends to be a site it is not";
const std::string kScamPages =
    "fake virus warnings taken out of full screen, silenced and covered with a warning that says what they are";
const std::string kScamFilter =
    "the content filter on, which the page warnings work through: it reads each HTTPS page with a certificate Brisel "
    "installs";
const std::string kNewSites =
    "a warning on websites registered only days ago, which is what fake shops and phishing pages nearly always are";
const std::string kFocus =
    "social media, games and shopping blocked from 9 to 5 on weekdays, and left alone in the evenings and at the "
    "weekend";
const std::string kPrivate = "private browsing removed, because an unlogged window defeats the record this is for";
const std::string kTwoAccounts =
    "the query log restricted to administrators, since 2 people's accounts sign in to this PC and each would "
    "otherwise be able to read the others' browsing";
const std::string kShared =
    "the query log restricted to administrators, so nobody on this machine can read anybody else's browsing";
const std::string kChildLimits =
    "an hour of YouTube and TikTok a day on school days and two at the weekend \u2014 add their games under Usage, "
    "Daily limits";
const std::string kChildLocked =
    "private browsing removed, the query log restricted to administrators, and the service locked against being "
    "stopped";
const std::string kChildBrowsers =
    "browsers Brisel cannot filter \u2014 Opera, Tor Browser and the rest \u2014 are stopped from running, since "
    "installing one would make every list above invisible. Allow any you actually need under Browsers, Browser lock";
const std::string kPinned =
    "browsers pinned by policy: no DNS-over-HTTPS of their own, no in-browser proxy, no proxy extensions";
config::Plan plan(std::string id) {
  config::Plan p;
  p.ID = p.Name = std::move(id);
  return p;
}

config::TimeLimit siteLimit(std::string site, int64_t minutes) {
  config::TimeLimit l;
  l.Site = std::move(site);
  l.Weekdays = l.Weekend = minutes;
  return l;
}

const std::string kDayDelay = "a change that weakens protection waits 24h0m0s before it takes effect";

TEST(SetupTest, NeedsSetup) {
  EXPECT_TRUE(NeedsSetup(config::Default()));
  const std::vector<std::pair<std::string, std::function<void(config::Config&)>>> configured = {
      {"setup stamp", [](config::Config& c) { c.SetupAt = kNow; }},
      {"unblock delay", [](config::Config& c) { c.Protection.UnblockDelay = Hour; }},
      {"service lock", [](config::Config& c) { c.Protection.LockService = true; }},
      {"DoH lock", [](config::Config& c) { c.Browsers.LockDoH = true; }},
      {"notifications", [](config::Config& c) { c.Browsers.BlockNotifications = true; }},
      {"content filter with QUIC", [](config::Config& c) { c.WebFilter.Enabled = true; }},
      {"egress", [](config::Config& c) { c.Egress.Enabled = true; }},
      {"a blocked site", [](config::Config& c) { c.Filtering.Block = {"example.com"}; }},
      {"a custom list", [](config::Config& c) { c.Filtering.CustomLists.push_back({"https://l.test/x", "hosts", ""}); }},
      {"a plan", [](config::Config& c) { c.Plans.push_back(plan("p")); }},
      {"safe search", [](config::Config& c) { c.SafeSearch.Enabled = true; }},
  };
  for (const auto& [name, change] : configured) {
    SCOPED_TRACE(name);
    config::Config c = config::Default();
    change(c);
    EXPECT_FALSE(NeedsSetup(c));
  }
  config::Config quic_alone = config::Default();
  quic_alone.WebFilter.BlockQUIC = true;
  EXPECT_TRUE(NeedsSetup(quic_alone)) << "QUIC blocking counts only with the content filter on";
}

TEST(SetupTest, SentencesOfAnswerSets) {
  struct Case {
    std::string name;
    SetupAnswers answers;
    std::optional<int> accounts;
    Sentences first, second;  // a fresh record, then the first run's result
  };
  const std::vector<Case> cases = {
      {"nothing picked",
       {{}, "", "partner", {}},
       std::nullopt,
       {kResolver, kGroups, kLookalikes, kSafeBrowsing, kNotifications, kRemote, kPrivate, kPinned},
       {kGroups, kPrivate, kPinned}},
      {"every goal, a day's wait, two accounts",
       {{"scams", "adult", "gambling", "focus", "every_ad"}, "", "day", {"anydesk"}},
       2,
       {kResolver, kGroups, kLookalikes, kSafeBrowsing, kNotifications, kRemote + ", except AnyDesk", kAdult, kGambling,
        kEveryAd, kWarnLogins, kScamPages, kNewSites, kFocus, kPrivate, kTwoAccounts, kPinned, kDayDelay},
       {kGroups, kAdult, kGambling, kEveryAd, kPrivate, kPinned}},
      {"scams alone switch the filter on",
       {{"scams"}, "", "none", {}},
       1,
       {kResolver, kGroups, kLookalikes, kSafeBrowsing, kNotifications, kRemote, kScamFilter, kWarnLogins, kScamPages,
        kNewSites, kPrivate, kPinned},
       {kGroups, kPrivate, kPinned}},
      {"a shared machine",
       {{}, "shared", "none", {}},
       3,
       {kResolver, kGroups, kLookalikes, kSafeBrowsing, kNotifications, kRemote, kShared, kPinned},
       {kGroups, kShared, kPinned}},
      {"the child",
       {{"child"}, "", "partner", {}},
       std::nullopt,
       {kResolver, kGroups, kLookalikes, kSafeBrowsing, kNotifications, kRemote, kAdult, kGambling, kChildLimits,
        kChildLocked, kChildBrowsers, kPinned},
       {kGroups, kAdult, kGambling, kChildLocked, kChildBrowsers, kPinned}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [once, said] = applyAnswers(config::Default(), c.answers, kNow, c.accounts);
    EXPECT_EQ(said, c.first);
    EXPECT_EQ(once.SetupAt, kNow);
    EXPECT_TRUE(once.Validate()) << "setup saves only valid settings";
    auto [twice, said_again] = applyAnswers(once, c.answers, kNow, c.accounts);
    EXPECT_EQ(said_again, c.second);
    EXPECT_EQ(twice, once) << "the same answers again change nothing more";
  }
}

TEST(SetupTest, WhatTheAnswersSet) {
  auto [r, said] = applyAnswers(config::Default(), {{"child"}, "", "partner", {"anydesk", "nope", "quickassist",
                                                                                 "anydesk"}},
                                kNow, std::nullopt);
  EXPECT_EQ(r.SystemDNS.Apply, true);
  EXPECT_EQ(r.Listener.Port, 53);
  EXPECT_TRUE(r.Filtering.Enabled && r.Filtering.DoHGuard);
  EXPECT_EQ(std::vector<std::string>(r.Filtering.Groups.begin(), r.Filtering.Groups.end()),
            (std::vector<std::string>{"ads", "tracking", "security", "adult", "dating", "gambling"}));
  EXPECT_EQ(std::vector<std::string>(r.RemoteAccess.Allow.begin(), r.RemoteAccess.Allow.end()),
            (std::vector<std::string>{"anydesk", "quickassist"}));
  EXPECT_EQ(said[5], kRemote + ", except AnyDesk and Quick Assist");
  EXPECT_TRUE(r.SafeSearch.Enabled);
  EXPECT_EQ(r.SafeSearch.YouTube, "moderate");
  EXPECT_EQ(r.Upstream.Provider, "cloudflare-family");
  EXPECT_TRUE(r.Browsers.BlockIncognito && r.Statistics.Private && r.Protection.LockService && r.Lock.Enabled);
  ASSERT_EQ(r.Limits.Rules.size(), 2u);
  EXPECT_EQ(r.Limits.Rules[0].Site, "youtube.com");
  EXPECT_EQ(r.Limits.Rules[1].Site, "tiktok.com");
  EXPECT_EQ(r.Limits.Rules[1].Weekdays, 60);
  EXPECT_EQ(r.Limits.Rules[1].Weekend, 120);
  EXPECT_TRUE(r.Limits.Enabled);
  EXPECT_EQ(r.Protection.UnblockDelay, Duration(0)) << "a partner is added afterwards, not as a delay";

  config::Config limited = config::Default();
  limited.Limits.Rules = {siteLimit("youtube.com", 30), siteLimit("tiktok.com", 10)};
  limited.SafeSearch.YouTube = "strict";
  auto [kept, kept_said] = applyAnswers(limited, {{"child"}, "", "none", {}}, kNow, std::nullopt);
  EXPECT_EQ(kept.Limits.Rules, limited.Limits.Rules);
  EXPECT_EQ(std::count(kept_said.begin(), kept_said.end(), kChildLimits), 0);
  EXPECT_EQ(kept.SafeSearch.YouTube, "strict");
}

TEST(SetupTest, KeepsWhatIsSetAlready) {
  config::Config c = config::Default();
  c.Filtering.Groups = {"ads", "social", "games", "shopping"};
  c.Protection.UnblockDelay = Hour * 168;
  c.RemoteAccess.Block = true;
  c.RemoteAccess.Allow = {"teamviewer"};
  c.Upstream.Provider = "quad9";
  auto [r, said] = applyAnswers(c, {{"focus"}, "", "day", {"anydesk"}}, kNow, std::nullopt);
  EXPECT_TRUE(r.Plans.empty()) << "the groups are blocked all day already";
  EXPECT_EQ(std::count(said.begin(), said.end(), kFocus), 0);
  EXPECT_EQ(r.Protection.UnblockDelay, Hour * 168);
  EXPECT_EQ(said.back(), kPinned) << "nothing said of the delay";
  EXPECT_EQ(std::vector<std::string>(r.RemoteAccess.Allow.begin(), r.RemoteAccess.Allow.end()),
            std::vector<std::string>{"teamviewer"}) << "a block already on keeps its allow list";
  EXPECT_EQ(r.Upstream.Provider, "quad9") << "only the adult goal replaces the provider";

  config::Config planned = config::Default();
  config::ScheduleEntry games;
  games.Group = "games";
  games.Mode = "block_during";
  planned.Schedules = {games};
  auto [p, p_said] = applyAnswers(planned, {{"focus"}, "", "none", {}}, kNow, std::nullopt);
  ASSERT_EQ(p.Plans.size(), 1u);
  EXPECT_EQ(p.Plans[0].ID, "work-hours");
  EXPECT_EQ(p.Plans[0].Groups, (std::vector<std::string>{"social", "shopping"}));
  EXPECT_NE(std::find(p_said.begin(), p_said.end(),
                      "social media and shopping blocked from 9 to 5 on weekdays, and left alone in the evenings and "
                      "at the weekend"),
            p_said.end());
}

TEST(SetupTest, JoinAnd) {
  const std::vector<std::pair<Sentences, std::string>> cases = {
      {{}, ""}, {{"a"}, "a"}, {{"a", "b"}, "a and b"}, {{"a", "b", "c"}, "a, b and c"}};
  for (const auto& [items, want] : cases) EXPECT_EQ(joinAnd(items), want);
}

class SetupApiTest : public ApiTest {};

Status statusOf(const Result<config::Config>& r) { return r ? Ok() : Status(Fail(r.error())); }

TEST_F(SetupApiTest, CountsRealProfiles) {
  for (const char* sid : {"S-1-5-18", "S-1-5-21-7-7-7-1001", "S-1-5-21-7-7-7-1002", "S-1-5-21-7-7-7-1002.bak"}) {
    ASSERT_TRUE(platform::CreateKey(platform::RegRoot::kLocalMachine,
                                    std::string(platform::kProfileListKey) + "\\" + sid,
                                    platform::key_access::kWrite));
  }
  EXPECT_EQ(accountCount(), 2);
  SetupResult out;
  ASSERT_TRUE(Api().ApplySetup({{}, "", "none", {}}, "", &out));
  EXPECT_NE(std::find(out.Changes.begin(), out.Changes.end(), kTwoAccounts), out.Changes.end());
  EXPECT_TRUE(Stored().Statistics.Private);
}

TEST_F(SetupApiTest, ApplyAndSkip) {
  API api = Api();
  EXPECT_TRUE(api.GetSetup().Needed);
  EXPECT_EQ(api.GetSetup().Questions.size(), 3u);
  SetupResult out;
  ASSERT_TRUE(api.ApplySetup({{"adult"}, "", "day", {}}, "", &out));
  EXPECT_EQ(out.Changes.front(), kResolver);
  EXPECT_NE(std::find(out.RestartRequired.begin(), out.RestartRequired.end(), "system_dns.apply"),
            out.RestartRequired.end());
  config::Config stored = Stored();
  EXPECT_FALSE(stored.SetupAt.IsZero());
  EXPECT_EQ(stored.Protection.UnblockDelay, Hour * 24);
  EXPECT_FALSE(api.GetSetup().Needed);

  Store(config::Default());
  ASSERT_TRUE(api.SkipSetup(""));
  EXPECT_FALSE(Stored().SetupAt.IsZero());
  EXPECT_FALSE(Stored().SystemDNS.Apply) << "skipping changes nothing but the stamp";
}

// Setup must never start from the defaults over a file it could not read:
// saving defaults plus answers would lose the rules, plans and partner.
TEST_F(SetupApiTest, UnreadableSettingsStopEveryRoad) {
  const std::string garbled = "{\"version\": 1, \"filtering\": ";
  ASSERT_TRUE(MakeDirs(DirName(settings_)));
  ASSERT_TRUE(WriteFileAtomic(settings_, garbled));
  API api = Api();
  EXPECT_TRUE(api.GetSetup().Needed);
  const SetupAnswers answers{{"adult"}, "", "day", {}};
  SetupResult out;
  const std::vector<std::pair<std::string, Status>> roads = {
      {"ApplySetup", api.ApplySetup(answers, "", &out)},
      {"SkipSetup", api.SkipSetup("")},
      {"SetupConfig", statusOf(api.SetupConfig(answers))},
      {"SkipSetupConfig", statusOf(api.SkipSetupConfig())},
  };
  for (const auto& [name, st] : roads) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), api.Settings().error().Message()) << "the read error itself";
  }
  EXPECT_TRUE(out.Changes.empty());
  EXPECT_EQ(ReadFile(settings_).value(), garbled);
}

}  // namespace
}  // namespace brisel::uiapi
