// Landing a held-back change over the settings in force: lists merge entry by
// entry, so nothing the owner added or tightened while the change waited is
// lost when it lands.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/config/pending.h"
#include "internal/config/testing_config.h"

namespace brisel::config {
namespace {

using testing::kNow;
using testing::noEdit;
using Edit = std::function<void(Config&)>;
using Strings = std::vector<std::string>;

apprules::Rule app(const char* exe, std::vector<std::string> methods, const char* label = "") {
  apprules::Rule r;
  r.Exe = exe;
  r.Label = label;
  r.Methods = std::move(methods);
  return r;
}

pathrules::Rule folder(const char* path, const char* audience = "", const char* label = "") {
  return pathrules::Rule{path, audience, label};
}

Plan plan(const char* id, bool on, Strings sites) {
  Plan p;
  p.ID = id;
  p.Name = id;
  p.On = on;
  p.Sites = std::move(sites);
  p.When = "always";
  return p;
}

TimeLimit siteLimit(const char* site, int64_t weekdays, int64_t weekend) {
  TimeLimit l;
  l.Site = site;
  l.Weekdays = weekdays;
  l.Weekend = weekend;
  return l;
}

// One landing: the settings the change was recorded against (Default with
// `before`), the owner's edits since (`since`, giving the settings in
// force), the waiting edit (`waiting`, giving its target from the base) and
// the settings wanted (the base with `want`).
struct Landing {
  const char* name;
  Edit before;
  Edit since;
  Edit waiting;
  Edit want;
};

void expectLandings(const std::vector<Landing>& cases) {
  for (const Landing& c : cases) {
    SCOPED_TRACE(c.name);
    Config base = Default();
    c.before(base);
    ASSERT_TRUE(base.Validate()) << base.Validate().error().Message();
    Config current = base;
    c.since(current);
    Config target = base;
    c.waiting(target);
    Config want = base;
    c.want(want);
    ASSERT_TRUE(want.Validate()) << want.Validate().error().Message();

    EXPECT_EQ(MergeEntries(base, current, target), want);
    PendingChange p;
    p.Settings = target;
    p.Base = base;
    EXPECT_EQ(p.Delta(current), want);
  }
}

// The fault this guards against: a block entry added while a removal waited
// was dropped, with no delay and no password, when the removal landed.
TEST(Landing, BlockEntryAddedWhileARemovalWaitedStays) {
  expectLandings({
      {"block entry added since",
       [](Config& c) { c.Filtering.Block = {"a.example", "b.example"}; },
       [](Config& c) { c.Filtering.Block.push_back("c.example"); },
       [](Config& c) { c.Filtering.Block = {"a.example"}; },
       [](Config& c) { c.Filtering.Block = {"a.example", "c.example"}; }},
  });
}

TEST(Landing, FilteringLists) {
  expectLandings({
      {"allow added by the change, another allow withdrawn since",
       [](Config& c) { c.Filtering.Allow = {"x.example"}; },
       [](Config& c) { c.Filtering.Allow = NullableList<std::string>::Empty(); },
       [](Config& c) { c.Filtering.Allow = {"x.example", "y.example"}; },
       [](Config& c) { c.Filtering.Allow = {"y.example"}; }},
      {"group removed by the change, group added since",
       [](Config& c) { c.Filtering.Groups = {"ads", "adult", "gambling"}; },
       [](Config& c) { c.Filtering.Groups.push_back("social"); },
       [](Config& c) { c.Filtering.Groups = {"ads", "gambling"}; },
       [](Config& c) { c.Filtering.Groups = {"ads", "gambling", "social"}; }},
      {"every group removed by the change",
       [](Config& c) { c.Filtering.Groups = {"ads"}; },
       [](Config& c) { c.Filtering.Groups.push_back("social"); },
       [](Config& c) { c.Filtering.Groups = NullableList<std::string>::Empty(); },
       [](Config& c) { c.Filtering.Groups = {"social"}; }},
      {"timed allow added by the change, another ended since",
       [](Config& c) { c.Filtering.AllowFor = {{"a.example", kNow + Hour}}; },
       [](Config& c) { c.Filtering.AllowFor.clear(); },
       [](Config& c) { c.Filtering.AllowFor.push_back({"b.example", kNow + Hour * 2}); },
       [](Config& c) { c.Filtering.AllowFor = {{"b.example", kNow + Hour * 2}}; }},
      {"timed allow lengthened by the change",
       [](Config& c) { c.Filtering.AllowFor = {{"a.example", kNow + Hour}}; },
       [](Config& c) { c.Filtering.Block = {"z.example"}; },
       [](Config& c) { c.Filtering.AllowFor = {{"a.example", kNow + Hour * 3}}; },
       [](Config& c) {
         c.Filtering.AllowFor = {{"a.example", kNow + Hour * 3}};
         c.Filtering.Block = {"z.example"};
       }},
      {"custom list removed by the change, another added since",
       [](Config& c) { c.Filtering.CustomLists = {{"https://l.example/1", "hosts", "one"}}; },
       [](Config& c) { c.Filtering.CustomLists.push_back({"https://l.example/2", "hosts", ""}); },
       [](Config& c) { c.Filtering.CustomLists.clear(); },
       [](Config& c) { c.Filtering.CustomLists = {{"https://l.example/2", "hosts", ""}}; }},
  });
}

TEST(Landing, ProgramAndFolderBlocks) {
  expectLandings({
      {"program block removed by the change, another added since",
       [](Config& c) { c.Apps.Rules = {app("game.exe", {"launch"})}; },
       [](Config& c) { c.Apps.Rules.push_back(app("chat.exe", {})); },
       [](Config& c) { c.Apps.Rules.clear(); },
       [](Config& c) { c.Apps.Rules = {app("chat.exe", {})}; }},
      {"launch block dropped by the change, label given since",
       [](Config& c) { c.Apps.Rules = {app("game.exe", {"launch", "network"})}; },
       [](Config& c) { c.Apps.Rules[0].Label = "Games"; },
       [](Config& c) { c.Apps.Rules[0].Methods = {"network"}; },
       [](Config& c) { c.Apps.Rules = {app("game.exe", {"network"}, "Games")}; }},
      {"network block spelt out by one side only is kept",
       [](Config& c) { c.Apps.Rules = {app("game.exe", {"network"})}; },
       [](Config& c) { c.Apps.Rules[0].Methods = {"network", "launch"}; },
       [](Config& c) {
         c.Apps.Rules[0].Methods.clear();
         c.Apps.Rules[0].Label = "Game";
       },
       [](Config& c) { c.Apps.Rules = {app("game.exe", {"network", "launch"}, "Game")}; }},
      {"folder block removed by the change, another added since",
       [](Config& c) { c.Paths.Rules = {folder("C:\\Games")}; },
       [](Config& c) { c.Paths.Rules.push_back(folder("D:\\Videos")); },
       [](Config& c) { c.Paths.Rules.clear(); },
       [](Config& c) { c.Paths.Rules = {folder("D:\\Videos")}; }},
      {"folder block widened to everyone since, relabelled by the change",
       [](Config& c) { c.Paths.Rules = {folder("C:\\Games", "users")}; },
       [](Config& c) { c.Paths.Rules[0].Audience = "everyone"; },
       [](Config& c) { c.Paths.Rules[0].Label = "games"; },
       [](Config& c) { c.Paths.Rules = {folder("C:\\Games", "everyone", "games")}; }},
  });
}

TEST(Landing, PlansAndLimits) {
  expectLandings({
      {"plan site removed by the change, another added since",
       [](Config& c) { c.Plans = {plan("evening", true, {"a.example", "b.example"})}; },
       [](Config& c) { c.Plans[0].Sites.push_back("c.example"); },
       [](Config& c) { c.Plans[0].Sites = {"a.example"}; },
       [](Config& c) { c.Plans = {plan("evening", true, {"a.example", "c.example"})}; }},
      {"plan turned off by the change, plan added since",
       [](Config& c) { c.Plans = {plan("evening", true, {"a.example"})}; },
       [](Config& c) { c.Plans.push_back(plan("work", true, {"b.example"})); },
       [](Config& c) { c.Plans[0].On = false; },
       [](Config& c) {
         c.Plans = {plan("evening", false, {"a.example"}), plan("work", true, {"b.example"})};
       }},
      {"plan removed by the change, its sites grown since",
       [](Config& c) { c.Plans = {plan("evening", true, {"a.example"})}; },
       [](Config& c) { c.Plans[0].Sites.push_back("b.example"); },
       [](Config& c) { c.Plans.clear(); },
       [](Config& c) { c.Plans.clear(); }},
      {"a plan's first window edited, nothing changed since: the windows keep their order",
       [](Config& c) {
         c.Plans = {plan("work", true, {"a.example"})};
         c.Plans[0].When = "block_during";
         c.Plans[0].Windows = {{{"mon", "tue", "wed", "thu", "fri"}, "09:00", "17:00"}, {{}, "22:00", "07:00"}};
       },
       noEdit,
       [](Config& c) { c.Plans[0].Windows[0].Days.clear(); },
       [](Config& c) {
         c.Plans = {plan("work", true, {"a.example"})};
         c.Plans[0].When = "block_during";
         c.Plans[0].Windows = {{{}, "09:00", "17:00"}, {{}, "22:00", "07:00"}};
       }},
      {"daily limit raised by the change, weekend lowered and a limit added since",
       [](Config& c) { c.Limits.Rules = {siteLimit("video.example", 60, 120)}; },
       [](Config& c) {
         c.Limits.Rules[0].Weekend = 30;
         c.Limits.Rules.push_back(siteLimit("games.example", 30, 30));
       },
       [](Config& c) { c.Limits.Rules[0].Weekdays = 90; },
       [](Config& c) {
         c.Limits.Rules = {siteLimit("video.example", 90, 30), siteLimit("games.example", 30, 30)};
       }},
  });
}

TEST(Landing, MachineAndBrowserLists) {
  expectLandings({
      {"egress exception added by the change, another withdrawn since",
       [](Config& c) { c.Egress.Allow = {"192.0.2.1"}; },
       [](Config& c) { c.Egress.Allow.clear(); },
       [](Config& c) { c.Egress.Allow = {"192.0.2.1", "198.51.100.0/24"}; },
       [](Config& c) { c.Egress.Allow = {"198.51.100.0/24"}; }},
      {"adapter dropped by the change, adapter added since",
       [](Config& c) { c.SystemDNS.Adapters = {"Ethernet", "Wi-Fi"}; },
       [](Config& c) { c.SystemDNS.Adapters.push_back("VPN"); },
       [](Config& c) { c.SystemDNS.Adapters = {"Ethernet"}; },
       [](Config& c) { c.SystemDNS.Adapters = {"Ethernet", "VPN"}; }},
      {"every adapter taken over since stays every adapter",
       [](Config& c) { c.SystemDNS.Adapters = {"Ethernet", "Wi-Fi"}; },
       [](Config& c) { c.SystemDNS.Adapters.clear(); },
       [](Config& c) { c.SystemDNS.Adapters = {"Ethernet"}; },
       [](Config& c) { c.SystemDNS.Adapters.clear(); }},
      {"extension released by the change, another added since",
       [](Config& c) { c.Extensions.Rules = {{"pureshade", ""}}; },
       [](Config& c) { c.Extensions.Rules.push_back({"quellet", ""}); },
       [](Config& c) { c.Extensions.Rules.clear(); },
       [](Config& c) { c.Extensions.Rules = {{"quellet", ""}}; }},
      {"notification site let through by the change, another withdrawn since",
       [](Config& c) {
         c.Browsers.BlockNotifications = true;
         c.Browsers.NotificationSites = {"mail.example"};
       },
       [](Config& c) { c.Browsers.NotificationSites.clear(); },
       [](Config& c) { c.Browsers.NotificationSites.push_back("chat.example"); },
       [](Config& c) {
         c.Browsers.BlockNotifications = true;
         c.Browsers.NotificationSites = {"chat.example"};
       }},
      {"remote-access tool allowed by the change, another withdrawn since",
       [](Config& c) {
         c.RemoteAccess.Block = true;
         c.RemoteAccess.Allow = {"anydesk"};
       },
       [](Config& c) { c.RemoteAccess.Allow = NullableList<std::string>::Empty(); },
       [](Config& c) { c.RemoteAccess.Allow.push_back("teamviewer"); },
       [](Config& c) {
         c.RemoteAccess.Block = true;
         c.RemoteAccess.Allow = {"teamviewer"};
       }},
      {"protected site dropped by the change, another added since",
       [](Config& c) {
         c.FakeSite.BlockLookalikes = true;
         c.FakeSite.Sites = {"bank.example", "mail.example"};
       },
       [](Config& c) { c.FakeSite.Sites.push_back("shop.example"); },
       [](Config& c) { c.FakeSite.Sites = {"bank.example"}; },
       [](Config& c) {
         c.FakeSite.BlockLookalikes = true;
         c.FakeSite.Sites = {"bank.example", "shop.example"};
       }},
      {"notice groups back to the usual set by the change",
       [](Config& c) { c.Notify.Groups = {"adult"}; },
       [](Config& c) { c.Notify.Groups.push_back("custom"); },
       [](Config& c) { c.Notify.Groups.clear(); },
       [](Config& c) { c.Notify.Groups.clear(); }},
  });
}

TEST(Landing, ListsLeftAloneByTheChangeAreCurrents) {
  expectLandings({
      {"nothing listed changed by the change",
       [](Config& c) { c.Filtering.Block = {"a.example"}; },
       [](Config& c) {
         c.Filtering.Block = {"b.example", "a.example"};
         c.Apps.Rules = {app("game.exe", {})};
       },
       [](Config& c) { c.Filtering.Enabled = false; },
       [](Config& c) {
         c.Filtering.Block = {"b.example", "a.example"};
         c.Apps.Rules = {app("game.exe", {})};
         c.Filtering.Enabled = false;
       }},
      {"an entry added on both sides is listed once",
       noEdit,
       [](Config& c) { c.Filtering.Block = {"a.example"}; },
       [](Config& c) { c.Filtering.Block = {"a.example", "b.example"}; },
       [](Config& c) { c.Filtering.Block = {"a.example", "b.example"}; }},
  });
}

TEST(Landing, AbsentAndEmptyLists) {
  Config base = Default();
  base.Filtering.Block = NullableList<std::string>::Empty();
  Config target = base;
  target.Filtering.Block.MarkAbsent();

  Config current = base;
  EXPECT_TRUE(MergeEntries(base, current, target).Filtering.Block.Absent());
  current.Filtering.Block = {"x.example"};
  Config got = MergeEntries(base, current, target);
  EXPECT_EQ(got.Filtering.Block, Strings{"x.example"});
  EXPECT_FALSE(got.Filtering.Block.Absent());
}


// Entries from both sides together can pass a list's limit; the change then
// lands with whole lists instead of being refused at every try.
TEST(Landing, PastAListLimitTheChangeLandsWithWholeLists) {
  Config base = Default();
  base.FakeSite.BlockLookalikes = true;
  for (int i = 0; i < 49; ++i) base.FakeSite.Sites.push_back(fmt::format("s{}.example", i));
  Config current = base;
  current.FakeSite.Sites.push_back("mine.example");  // 50, the most allowed
  Config target = base;
  target.FakeSite.Sites.erase(target.FakeSite.Sites.begin());
  target.FakeSite.Sites.push_back("t1.example");
  target.FakeSite.Sites.push_back("t2.example");  // 50

  ASSERT_FALSE(MergeEntries(base, current, target).Validate()) << "51 sites together";
  PendingChange p;
  p.Settings = target;
  p.Base = base;
  EXPECT_EQ(p.Delta(current), Merge(base, current, target));
  EXPECT_TRUE(p.Delta(current).Validate());
}

}  // namespace
}  // namespace brisel::config
