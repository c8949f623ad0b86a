#include "internal/apprules/apprules.h"
#include "internal/testsupport/result.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brisel::apprules {
namespace {

TEST(NormalizeExe, Cases) {
  struct Case {
    std::string name, input, want;
  };
  const Case cases[] = {
      {"quoted full path", R"("C:\Program Files\Game\Game.EXE")", "game.exe"},
      {"bare name", "Game.exe", "game.exe"},
      {"forward slashes", "C:/Tools/Thing.Exe", "thing.exe"},
      {"blanks around", "  notepad.exe\t", "notepad.exe"},
      {"only blanks", "   ", ""},
      {"empty", "", ""},
      {"two double quotes", "\"\"", "."},
      {"trailing separator", R"(C:\Games\Chess\)", "chess"},
      {"drive root", R"(C:\)", "."},
      {"drive relative", "D:game.exe", "game.exe"},
      {"UNC path", R"(\\server\share\apps\Tool.exe)", "tool.exe"},
      {"UNC share only", R"(\\server\share)", "."},
      {"device path", R"(\\?\C:\Apps\X.exe)", "x.exe"},
      {"non-ASCII lower-cased", "C:\\Spiele\\\xc3\x84RGER.EXE", "\xc3\xa4rger.exe"},
      {"system process", "System", "system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizeExe(c.input), c.want);
  }
}

TEST(ParseMethod, Cases) {
  struct Case {
    std::string name, input, want, err;
  };
  const Case cases[] = {
      {"launch with blanks and capitals", "  Launch ", "launch", ""},
      {"network", "network", "network", ""},
      {"unknown quoted as given", "firewall", "", R"(unknown method "firewall": want network or launch)"},
      {"unknown keeps blanks in quote", " Fire ", "", R"(unknown method " Fire ": want network or launch)"},
      {"empty", "", "", R"(unknown method "": want network or launch)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseMethod(c.input);
    if (testsupport::ExpectOkOrError(got, c.err)) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(Rule, NameAndHas) {
  Rule plain{.Exe = "game.exe"};
  EXPECT_EQ(plain.Name(), "game.exe");
  EXPECT_TRUE(plain.Has(kNetwork));
  EXPECT_FALSE(plain.Has(kLaunch));

  Rule labelled{.Exe = "game.exe", .Label = "The Game", .Methods = {"launch"}};
  EXPECT_EQ(labelled.Name(), "The Game");
  EXPECT_TRUE(labelled.Has(kLaunch));
  EXPECT_FALSE(labelled.Has(kNetwork));

  Rule upper{.Exe = "game.exe", .Methods = {"Network"}};
  EXPECT_FALSE(upper.Has(kNetwork)) << "methods compare exactly";
}

TEST(Check, Cases) {
  enum Want { Pass, Plain, Critical, NeedsConfirmation };
  struct Case {
    std::string name;
    Rule rule;
    bool confirmed;
    Want want;
    std::string msg;  // the whole message
  };
  const std::string windows = "Windows needs it; blocking it makes the machine unusable";
  const std::string self = "it is Brisel itself, so blocking it would switch off the blocking";
  const Case cases[] = {
      {"no name at all", {}, false, Plain, "a rule needs an executable name or path"},
      {"blank exe and path", {.Path = "  ", .Exe = " "}, false, Plain,
       "a rule needs an executable name or path"},
      {"explorer by full path", {.Exe = R"(C:\Windows\explorer.exe)"}, false, Critical,
       "refusing to block explorer.exe: " + windows},
      {"system without path is never-block", {.Exe = "system"}, false, Critical,
       "refusing to block system: " + windows},
      {"own engine in capitals", {.Path = R"(C:\x\Brisel-SVC.EXE)", .Exe = "Brisel-SVC.EXE"}, false,
       Critical, "refusing to block brisel-svc.exe: " + self},
      {"own interface, launch only", {.Exe = "brisel.exe", .Methods = {"launch"}}, true, Critical,
       "refusing to block brisel.exe: " + self},
      {"regedit unconfirmed", {.Path = R"(C:\Windows\regedit.exe)", .Exe = "regedit.exe", .Methods = {"launch"}},
       false, NeedsConfirmation,
       "blocking regedit.exe would remove a tool needed to undo this; pass the confirmation "
       "flag if that is really what you want"},
      {"regedit confirmed", {.Path = R"(C:\Windows\regedit.exe)", .Exe = "regedit.exe", .Methods = {"launch"}},
       true, Pass, ""},
      {"network by default needs path", {.Exe = "game.exe"}, false, Plain,
       "game.exe: a network block needs the executable's full path, because a firewall rule is "
       "bound to a path"},
      {"explicit network needs path", {.Exe = "Game.exe", .Methods = {"launch", "network"}}, false, Plain,
       "game.exe: a network block needs the executable's full path, because a firewall rule is "
       "bound to a path"},
      {"launch only needs no path", {.Exe = "game.exe", .Methods = {"launch"}}, false, Pass, ""},
      {"network with path", {.Path = R"(C:\Games\game.exe)", .Exe = "game.exe"}, false, Pass, ""},
      {"not an executable", {.Exe = "readme.txt"}, false, Plain,
       R"("readme.txt" does not look like an executable name)"},
      {"not an executable, name from path", {.Path = R"(C:\Tools\readme.txt)"}, false, Plain,
       R"("" does not look like an executable name)"},
      {"exe quoted as stored", {.Exe = "C:/Docs/Notes.TXT"}, false, Plain,
       R"("C:/Docs/Notes.TXT" does not look like an executable name)"},
      {"name from path when exe empty", {.Path = R"(C:\Games\chess.exe)", .Methods = {"network"}}, false,
       Pass, ""},
      {"recovery tool missing path fails on path first", {.Exe = "cmd.exe"}, false, Plain,
       "cmd.exe: a network block needs the executable's full path, because a firewall rule is "
       "bound to a path"},
      {"plan validation form", {.Exe = "powershell.exe", .Methods = {"launch"}}, false,
       NeedsConfirmation,
       "blocking powershell.exe would remove a tool needed to undo this; pass the confirmation "
       "flag if that is really what you want"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status got = Check(c.rule, c.confirmed);
    if (c.want == Pass) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.msg);
    const ErrCritical* crit = As<ErrCritical>(got.error());
    const ErrNeedsConfirmation* conf = As<ErrNeedsConfirmation>(got.error());
    EXPECT_EQ(crit != nullptr, c.want == Critical);
    EXPECT_EQ(conf != nullptr, c.want == NeedsConfirmation);
    EXPECT_EQ(Is(got.error(), KindCritical), c.want == Critical);
    EXPECT_EQ(Is(got.error(), KindNeedsConfirmation), c.want == NeedsConfirmation);
    if (crit) {
      EXPECT_EQ(crit->Exe, ruleName(c.rule));
    }
    if (conf) {
      EXPECT_EQ(conf->Exe, ruleName(c.rule));
    }
  }
}

TEST(Check, RefusalSurvivesWrapping) {
  Status got = Check({.Exe = "lsass.exe"}, false);
  ASSERT_FALSE(got.has_value());
  Error wrapped = Wrapf(got.error(), "apps.rules[{}]", 0);
  const ErrCritical* crit = As<ErrCritical>(wrapped);
  ASSERT_NE(crit, nullptr);
  EXPECT_EQ(crit->Exe, "lsass.exe");
  EXPECT_EQ(crit->Reason, "Windows needs it; blocking it makes the machine unusable");
}

TEST(Lists, SizesAndMembership) {
  EXPECT_EQ(NeverBlock().size(), 21u);
  EXPECT_EQ(OwnPrograms().size(), 2u);
  EXPECT_EQ(RecoveryTools().size(), 11u);
  for (auto n : NeverBlock()) EXPECT_TRUE(IsCritical(n)) << n;
  for (auto n : OwnPrograms()) EXPECT_TRUE(IsCritical(n)) << n;
  for (auto n : RecoveryTools()) {
    EXPECT_FALSE(IsCritical(n)) << n;
    EXPECT_TRUE(IsRecoveryTool(n)) << n;
  }
  EXPECT_FALSE(IsCritical("Explorer.exe")) << "the lists hold normalised names";
}

TEST(RuleJSON, Cases) {
  struct Case {
    std::string name;
    Rule rule;
    std::string want;
  };
  const Case cases[] = {
      {"only exe", {.Exe = "game.exe"}, R"({"exe":"game.exe"})"},
      {"empty rule still writes exe", {}, R"({"exe":""})"},
      {"all fields in order",
       {.Path = R"(C:\g\game.exe)", .Exe = "game.exe", .Label = "Game", .Methods = {"launch", "network"}},
       R"({"path":"C:\\g\\game.exe","exe":"game.exe","label":"Game","methods":["launch","network"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToJSON(c.rule).dump(), c.want);
    Rule back;
    ASSERT_TRUE(FromJSON(Json::parse(c.want), &back).has_value());
    EXPECT_EQ(back, c.rule);
  }
}

TEST(RuleJSON, ReadErrors) {
  struct Case {
    std::string name, input, err;
  };
  const Case cases[] = {
      {"exe not a string", R"({"exe":3})", "exe: want a string, not number"},
      {"methods not a list", R"({"exe":"a.exe","methods":"launch"})", "methods: want a list, not string"},
      {"method not a string", R"({"methods":[1]})", "methods: want strings, not number"},
      {"not an object", R"([1])", "want an object, not array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rule r;
    Status got = FromJSON(Json::parse(c.input), &r);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.err);
  }
  Rule kept{.Exe = "old.exe", .Label = "Old"};
  ASSERT_TRUE(FromJSON(Json::parse(R"({"label":null,"other":1,"path":"C:\\x.exe"})"), &kept));
  EXPECT_EQ(kept.Exe, "old.exe");
  EXPECT_EQ(kept.Label, "Old");
  EXPECT_EQ(kept.Path, R"(C:\x.exe)");
}

}  // namespace
}  // namespace brisel::apprules
