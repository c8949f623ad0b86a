#include "internal/filter/loader.h"

#include <fstream>

#include <gtest/gtest.h>

#include "internal/dohtable/dohtable.h"
#include "internal/download/download.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::filter {
namespace {

class LoaderTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    auto f = download::NewFetcher(Path("cache"));
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    loader_ = std::make_unique<Loader>(*f);
  }

  // A context that is already cancelled: any download fails at once, so a
  // test can never reach beyond this machine.
  static Context Offline() {
    Context c = Context::WithCancel(Context::Background());
    c.Cancel();
    return c;
  }

  std::string LocalList(const std::string& name, const std::string& text) {
    const std::string p = Path(name);
    std::ofstream(p) << text;
    return p;
  }

  std::unique_ptr<Loader> loader_;
};

TEST_F(LoaderTest, UnknownGroupFailsTheWholeLoad) {
  for (const std::string id : {"nope", "Ads", "plan-3"}) {
    SCOPED_TRACE(id);
    auto got = loader_->Load(Offline(), {"food", id}, {}, false, true, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(),
              "unknown group \"" + id + "\" (use -groups to pick from the catalog)");
    const Error* cause = As<Error>(got.error());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->Message(), "unknown group \"" + id + "\"");
  }
}

TEST_F(LoaderTest, BundlesInOrder) {
  const std::string custom = LocalList("mine.txt", "Example.COM\n# comment\nads.example.org\n");
  lists::Source src;
  src.ID = "custom-0";
  src.ListID = 2000;
  src.Name = "My list";
  src.Format = "domains";
  src.LocalPath = custom;
  const Bundle plan{"Work plan", "", "||plan.example^\n", 1100, "plan-0"};
  const auto [dohText, dohCount] = dohtable::Rules();
  ASSERT_GT(dohCount, 0);

  struct Case {
    std::string name;
    bool noDoH;
    std::vector<int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"with the browsers' resolvers", false, {200, 201, 2000, 1100, 300}},
      {"without them", true, {200, 201, 2000, 1100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = loader_->Load(Offline(), {"food", "video"}, {src}, false, c.noDoH, {plan});
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    std::vector<int64_t> ids;
    for (const Bundle& b : got->Bundles) ids.push_back(b.ID);
    EXPECT_EQ(ids, c.ids);
    EXPECT_TRUE(got->Failures.empty());
    EXPECT_EQ(got->Fetched, 0);  // built-in and local lists are not downloads
    const Bundle& food = got->Bundles[0];
    EXPECT_EQ(food.Name, "Food delivery");
    EXPECT_EQ(food.Group, "food");
    EXPECT_TRUE(food.Path.ends_with("brisel-food-delivery.rules")) << food.Path;
    EXPECT_EQ(got->Bundles[2].Group, "");
    EXPECT_EQ(got->Bundles[2].Name, "My list");
    if (!c.noDoH) {
      EXPECT_EQ(got->Bundles.back().Name, "Browser DoH resolvers");
      EXPECT_EQ(got->Bundles.back().Rules, dohText);
      EXPECT_EQ(got->Bundles.back().Group, "");
    }
    // Built-in lists hold 58 and 39 domains; the custom list 2.
    EXPECT_EQ(got->Rules, 58 + 39 + 2 + (c.noDoH ? 0 : dohCount));
  }
}

TEST_F(LoaderTest, FailedListsAreReportedBesideTheOthers) {
  lists::Source gone;
  gone.ID = "custom-0";
  gone.ListID = 2000;
  gone.Name = "Gone";
  gone.Format = "domains";
  gone.LocalPath = Path("missing.txt");
  auto got = loader_->Load(Offline(), {"security", "food"}, {gone}, true, true, {});
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  std::vector<std::string> failed;
  for (const LoadError& e : got->Failures) failed.push_back(e.SourceID);
  std::vector<std::string> want;
  for (const lists::Source& s : lists::DNSLists()) {
    if (s.GroupID == "security") want.push_back(s.ID);
  }
  want.push_back("custom-0");
  EXPECT_EQ(failed, want);
  ASSERT_EQ(got->Bundles.size(), 1u);
  EXPECT_EQ(got->Bundles[0].ID, 200);
}

TEST_F(LoaderTest, EveryListFailingStillSucceeds) {
  auto got = loader_->Load(Offline(), {"security"}, {}, false, true, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Bundles.empty());
  EXPECT_EQ(got->Failures.size(), 7u);
  EXPECT_EQ(got->Rules, 0);
}

TEST_F(LoaderTest, EngineFromLoadedBundles) {
  auto got = loader_->Load(Offline(), {"food"}, {}, false, false, {});
  ASSERT_TRUE(got.has_value());
  Engine e;
  ASSERT_TRUE(e.Load(got->Bundles).has_value());
  const auto [dohText, dohCount] = dohtable::Rules();
  const std::string firstDoH = dohText.substr(2, dohText.find('^') - 2);
  const Verdict doh = e.Check(firstDoH);
  EXPECT_EQ(doh.Action, "block");
  EXPECT_EQ(doh.ListID, 300);
  EXPECT_EQ(doh.ListName, "Browser DoH resolvers");
  EXPECT_FALSE(e.Serious(300));
  EXPECT_EQ(e.Stats().Lists, 2u);
}

}  // namespace
}  // namespace brisel::filter
