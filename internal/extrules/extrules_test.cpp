#include "internal/extrules/extrules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/testsupport/result.h"

namespace brisel::extrules {
namespace {

const Extension& row(std::string_view id) {
  for (const Extension& e : Catalogue()) {
    if (e.ID == id) return e;
  }
  ADD_FAILURE() << "no row " << id;
  return Catalogue()[0];
}

TEST(Catalogue, Shape) {
  ASSERT_EQ(Catalogue().size(), 2u);
  EXPECT_EQ(Catalogue()[0].ID, "pureshade");
  EXPECT_EQ(Catalogue()[1].ID, "quellet");
  for (const Extension& e : Catalogue()) {
    SCOPED_TRACE(e.ID);
    for (const std::string& id : {e.Chrome, e.Edge}) {
      ASSERT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("abcdefghijklmnop"), std::string::npos);
    }
    EXPECT_TRUE(HasPrefix(e.InstallURL, "https://"));
    EXPECT_TRUE(HasSuffix(e.InstallURL, ".xpi"));
    EXPECT_FALSE(e.Firefox.empty());
    EXPECT_TRUE(e.Note.empty());
  }
  // Each extension has store ids of its own: one Firefox id for both made a
  // rule for one extension install, inspect and release the other too.
  for (auto field : {&Extension::Chrome, &Extension::Edge, &Extension::Firefox, &Extension::InstallURL}) {
    EXPECT_NE(Catalogue()[0].*field, Catalogue()[1].*field);
  }
  ASSERT_EQ(Browsers().size(), 6u);
  EXPECT_EQ(Browsers()[4].Name, "Microsoft Edge");
  EXPECT_EQ(Browsers()[4].Family, "edge");
  EXPECT_EQ(Browsers()[5].Key, "SOFTWARE\\Policies\\Mozilla\\Firefox");
  EXPECT_TRUE(HasSuffix(kChromeUpdateURL, "/service/update2/crx"));
  EXPECT_TRUE(HasSuffix(kEdgeUpdateURL, "/extensionwebstorebase/v1/crx"));
}

TEST(ByID, Cases) {
  struct Case {
    std::string name, input, want, err;
  };
  const Case cases[] = {
      {"exact", "pureshade", "Pureshade", ""},
      {"display name with blanks", "  Pureshade ", "Pureshade", ""},
      {"capitals", "QUELLET", "Quellet", ""},
      {"unknown quoted as passed", " Nope ", "",
       R"(unknown extension " Nope ": the choices are pureshade, quellet)"},
      {"empty", "", "", R"(unknown extension "": the choices are pureshade, quellet)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ByID(c.input);
    if (testsupport::ExpectOkOrError(got, c.err)) {
      EXPECT_EQ(got->Name, c.want);
    }
  }
}

TEST(Check, Cases) {
  const std::string tail =
      ": Firefox fetches the package over HTTPS or from a local file, so it has to start with "
      "https:// or file://";
  struct Case {
    std::string name, id, url, err;
  };
  const Case cases[] = {
      {"catalogue default", "quellet", "", ""},
      {"blank address takes the default", "quellet", "   ", ""},
      {"https", "pureshade", "https://example.org/p.xpi", ""},
      {"upper-case file scheme", "quellet", "FILE:///C:/ext/q.xpi", ""},
      {"upper-case https", "quellet", " HTTPS://example.org/q.xpi ", ""},
      {"http refused", "quellet", "http://example.org/q.xpi",
       R"(install URL for Quellet is "http://example.org/q.xpi")" + tail},
      {"trimmed address quoted", "pureshade", "  ftp://x  ", R"(install URL for Pureshade is "ftp://x")" + tail},
      {"credentials refused", "pureshade", "https://me:pw@example.org/p.xpi",
       R"(install URL for Pureshade is "https://me:pw@example.org/p.xpi": an address with a user name or )"
       "password is refused, because machine policy is readable by every account"},
      {"user name alone refused", "quellet", "https://me@example.org/q.xpi",
       R"(install URL for Quellet is "https://me@example.org/q.xpi": an address with a user name or )"
       "password is refused, because machine policy is readable by every account"},
      {"at sign in the path is fine", "quellet", "https://example.org/a@b/q.xpi", ""},
      {"inner space refused", "quellet", "https://example.org/a b.xpi",
       R"(install URL for Quellet is "https://example.org/a b.xpi": an address with blanks or control )"
       "characters is refused, because Firefox and the policy text would read it differently"},
      {"control character refused", "quellet", "file:///C:/q\x01.xpi",
       R"(install URL for Quellet is "file:///C:/q\x01.xpi": an address with blanks or control )"
       "characters is refused, because Firefox and the policy text would read it differently"},
      {"unknown id first", "other", "http://x",
       R"(unknown extension "other": the choices are pureshade, quellet)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = Check(c.id, c.url);
    testsupport::ExpectOkOrError(got, c.err);
  }
}

TEST(Resolve, Cases) {
  struct Case {
    std::string name;
    std::vector<Rule> rules;
    std::vector<std::pair<std::string, std::string>> want;  // id, address in force
    std::string err;
  };
  const Case cases[] = {
      {"none", {}, {}, ""},
      {"default address", {{"quellet", ""}}, {{"quellet", row("quellet").InstallURL}}, ""},
      {"own address trimmed", {{" Quellet", " FILE:///q.xpi "}}, {{"quellet", "FILE:///q.xpi"}}, ""},
      {"later rule replaces in place",
       {{"pureshade", ""}, {"quellet", ""}, {"pureshade", "https://mirror.example/p.xpi"}},
       {{"pureshade", "https://mirror.example/p.xpi"}, {"quellet", row("quellet").InstallURL}},
       ""},
      {"http refused", {{"quellet", ""}, {"pureshade", "http://x/p.xpi"}}, {},
       R"(install URL for Pureshade is "http://x/p.xpi": Firefox fetches the package over HTTPS or from a local file, so it has to start with https:// or file://)"},
      {"unknown", {{"nope", ""}}, {}, R"(unknown extension "nope": the choices are pureshade, quellet)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Resolve(c.rules);
    if (!testsupport::ExpectOkOrError(got, c.err)) continue;
    std::vector<std::pair<std::string, std::string>> ids;
    for (const Wanted& w : *got) ids.emplace_back(w.Extension.ID, w.InstallURL);
    EXPECT_EQ(ids, c.want);
  }
}

TEST(ChromiumEntries, Cases) {
  auto both = Resolve({{"pureshade", ""}, {"quellet", ""}});
  ASSERT_TRUE(both.has_value());
  Wanted unpublished = (*both)[0];
  unpublished.Extension.Edge = "";
  struct Case {
    std::string name;
    std::vector<Wanted> wanted;
    std::string family;
    std::vector<std::string> want;
  };
  const std::string cws(kChromeUpdateURL), eao(kEdgeUpdateURL);
  std::vector<std::string> chrome = {row("pureshade").Chrome + ";" + cws,
                                     row("quellet").Chrome + ";" + cws};
  std::sort(chrome.begin(), chrome.end());
  std::vector<std::string> edge = {row("pureshade").Edge + ";" + eao, row("quellet").Edge + ";" + eao};
  std::sort(edge.begin(), edge.end());
  const Case cases[] = {
      {"chrome family", *both, "chrome", chrome},
      {"edge family", *both, "edge", edge},
      {"not published for edge", {unpublished}, "edge", {}},
      {"unknown family has no store id", *both, "safari", {}},
      {"nothing wanted", {}, "chrome", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chromiumEntries(c.wanted, c.family), c.want);
  }
}

TEST(MergeFirefoxSettings, Cases) {
  const std::string fx = row("pureshade").Firefox;
  Wanted p{row("pureshade"), "https://a.example/p.xpi?x=1&y=<2>"};
  Wanted noURL{row("pureshade"), ""};
  const std::string entry =
      R"({"installation_mode":"force_installed","install_url":"https://a.example/p.xpi?x=1\u0026y=\u003c2\u003e"})";
  struct Case {
    std::string name, current;
    std::vector<Wanted> wanted;
    std::string want;
  };
  const Case cases[] = {
      {"empty and nothing wanted", "", {}, ""},
      {"null counts as empty", " null ", {}, ""},
      {"other member kept, compacted",
       "{ \"other@addon\" : { \"installation_mode\" : \"blocked\", \"n\": [1, 2.50, 1e3] } }", {},
       R"({"other@addon":{"installation_mode":"blocked","n":[1,2.50,1e3]}})"},
      {"escapes inside kept, html escaped", R"({"o":{"u":"a\"b <c> \u00e9 & d"}})", {},
       R"({"o":{"u":"a\"b \u003cc\u003e \u00e9 \u0026 d"}})"},
      {"catalogue member set by someone else removed",
       "{\"" + fx + "\":{\"installation_mode\":\"blocked\"}}", {}, ""},
      {"catalogue member replaced", "{\"" + fx + "\":{\"installation_mode\":\"blocked\"},\"*\":{\"installation_mode\":\"allowed\"}}",
       {p}, R"({"*":{"installation_mode":"allowed"},")" + fx + "\":" + entry + "}"},
      {"new entry", "", {p}, "{\"" + fx + "\":" + entry + "}"},
      {"wanted without address gives no entry", "", {noURL}, ""},
      {"members sorted by bytes", R"({"b":1,"B":2,"a":3})", {}, R"({"B":2,"a":3,"b":1})"},
      {"repeated member: the later wins", R"({"a":1,"a":2})", {}, R"({"a":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = mergeFirefoxSettings(c.current, c.wanted);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(MergeFirefoxSettings, RefusesWhatItCannotKeep) {
  for (const char* bad : {"{not json", "[1,2]", "\"text\"", "{\"a\":1} x"}) {
    SCOPED_TRACE(bad);
    auto got = mergeFirefoxSettings(bad, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(HasPrefix(got.error().Message(),
                          "the existing Firefox ExtensionSettings policy is not valid JSON, so it "
                          "cannot be edited without losing it: "))
        << got.error().Message();
  }
}

TEST(FirefoxSettingsHas, Cases) {
  struct Case {
    std::string name, settings, id;
    bool want;
  };
  const Case cases[] = {
      {"force installed", R"({"x@y":{"installation_mode":"force_installed","install_url":"https://a"}})", "x@y", true},
      {"force installed without address", R"({"x@y":{"installation_mode":"force_installed"}})", "x@y", true},
      {"normal install", R"({"x@y":{"installation_mode":"normal_installed"}})", "x@y", false},
      {"other member", R"({"z@y":{"installation_mode":"force_installed"}})", "x@y", false},
      {"name compared exactly", R"({"X@Y":{"installation_mode":"force_installed"}})", "x@y", false},
      {"member not an object", R"({"x@y":"force_installed"})", "x@y", false},
      {"invalid JSON", R"({"x@y":)", "x@y", false},
      {"empty text", "", "x@y", false},
      {"empty id", R"({"":{"installation_mode":"force_installed"}})", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firefoxSettingsHas(c.settings, c.id), c.want);
  }
}

TEST(MergeFirefoxSettings, RoundTripIsRecognised) {
  auto wanted = Resolve({{"quellet", ""}});
  ASSERT_TRUE(wanted.has_value());
  auto text = mergeFirefoxSettings(R"({"keep@me":{"installation_mode":"blocked"}})", *wanted);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(firefoxSettingsHas(*text, row("quellet").Firefox));
  EXPECT_FALSE(firefoxSettingsHas(*text, "keep@me"));
}

TEST(JSON, RuleAndExtension) {
  EXPECT_EQ(ToJSON(Rule{"quellet", ""}).dump(), R"({"id":"quellet"})");
  EXPECT_EQ(ToJSON(Rule{"quellet", "file:///q.xpi"}).dump(),
            R"({"id":"quellet","install_url":"file:///q.xpi"})");
  Rule r;
  ASSERT_TRUE(FromJSON(Json::parse(R"({"id":"pureshade","install_url":"https://x","other":1})"), &r));
  EXPECT_EQ(r, (Rule{"pureshade", "https://x"}));
  Status bad = FromJSON(Json::parse(R"({"id":7})"), &r);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "id: want a string, not number");

  Json e = ToJSON(Extension{.ID = "x", .Name = "X", .Firefox = "x@y"});
  EXPECT_EQ(e.dump(), R"({"id":"x","name":"X","firefox":"x@y"})");
  Json full = ToJSON(row("pureshade"));
  std::vector<std::string> keys;
  for (auto it = full.begin(); it != full.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "desc", "chrome", "edge", "firefox", "installUrl"}));
}

}  // namespace
}  // namespace brisel::extrules
