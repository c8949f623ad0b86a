#include "cmd/brisel-svc/dispatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "cmd/brisel-svc/exit_codes.h"
#include "cmd/brisel-svc/flags.h"
#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/guard/password.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/store/store.h"

namespace brisel::svc {
namespace {

using testing::RunSvc;

TEST(ExitCodes, Mapping) {
  struct Case {
    std::string name;
    brisel::Error err;
    int want;
    bool fatal;
  };
  const Case cases[] = {
      {"findings", FindingsError(9, "the plan is not blocking"), 9, false},
      {"wrapped findings", Wrapf(FindingsError(5, "a settings password is stored"), "checking"), 5, false},
      {"findings wins over a password error",
       brisel::Error::Join({FindingsError(8, "a hard moment is in force"), brisel::Error(guard::ErrIncorrectPassword)}), 8,
       false},
      {"incorrect password wrapped", Wrapf(brisel::Error(guard::ErrIncorrectPassword), "saving"), 3, true},
      {"no password is set", brisel::Error(ErrNoPasswordSet), 4, true},
      {"anything else", Errorf("disk full"), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool fatal = false;
    EXPECT_EQ(ExitCode(c.err, &fatal), c.want);
    EXPECT_EQ(fatal, c.fatal);
  }
}

TEST(Dispatch, FirstRowWins) {
  ASSERT_EQ(Commands().size(), 67u);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;  // empty: the foreground engine
  };
  const Case cases[] = {
      {"pause before resume", {"-pause", "15m", "-resume"}, "-pause"},
      {"resume given first still loses to pause", {"-resume", "-pause", "15m"}, "-pause"},
      {"plans comes before status in the table", {"-status", "-plans"}, "-plans"},
      {"status before focus-start", {"-focus-start", "deep", "-status"}, "-status"},
      {"modifiers alone run the engine", {"-json", "-focus-blocks", "2", "-config", "x"}, ""},
      // An empty command is refused by the parser (see below); an empty
      // setting is no command either.
      {"empty text is not given", {"-groups", ""}, ""},
      {"show-config before query", {"-query", "a", "-show-config"}, "-show-config"},
      {"stats", {"-stats"}, "-stats"},
      {"measure is the last row", {"-measure"}, "-measure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseOutcome p = Parse(c.args);
    ASSERT_EQ(p.kind, ParseOutcome::kOk);
    const FlagDef* got = chooseCommand(p.opts);
    EXPECT_EQ(got ? "-" + got->name : "", c.want);
  }
}

// The order in which command flags win over one another, as documented
// for people who give two commands at once (-pause 15m -resume pauses).
const std::vector<std::string> kDocumentedOrder = {
    "-import-settings", "-pause", "-resume", "-set-password", "-clear-password", "-show-protection",
    "-has-password", "-partner-name", "-protect-settings", "-show-pending", "-restore-web-filter", "-web-ca",
    "-web-filter", "-show-safe-search", "-show-schedule", "-plans", "-plan-on", "-plan-off", "-plan-status",
    "-status", "-focus-start", "-focus-stop", "-focus-status", "-start-hard-moment", "-block-site",
    "-unblock-site", "-allow-site", "-unallow-site", "-category-on", "-category-off", "-show-usage",
    "-show-config", "-save-config", "-show-dns", "-restore-dns", "-show-doh", "-doh-lockdown", "-restore-doh",
    "-uninstall-gate", "-hard-moment", "-check-password-file", "-set-password-file", "-unlock-service",
    "-lock-service", "-show-extensions", "-restore-extensions", "-enforce-extension", "-release-extension",
    "-show-paths", "-restore-paths", "-block-path", "-unblock-path", "-show-apps", "-restore-apps",
    "-show-browsers", "-lock-browsers", "-unlock-browsers", "-block-app", "-unblock-app", "-egress",
    "-predecessor", "-service", "-query", "-check", "-site-age", "-stats", "-measure"};

// The commands that edit the settings file, and so must hold its lock.
const std::set<std::string> kEditingCommands = {
    "-import-settings", "-pause", "-resume", "-set-password", "-clear-password", "-plan-on", "-plan-off",
    "-focus-start", "-focus-stop", "-start-hard-moment", "-block-site", "-unblock-site", "-allow-site",
    "-unallow-site", "-category-on", "-category-off", "-set-password-file", "-lock-service",
    "-enforce-extension", "-release-extension", "-block-path", "-unblock-path", "-block-app", "-unblock-app",
    "-save-config"};

// The arguments that give one command flag: its name, and a value when
// the flag takes one.
std::vector<std::string> givenArgs(const std::string& flag) {
  const FlagDef* f = FindFlag(flag.substr(1));
  if (!f) return {flag};
  switch (f->Kind()) {
    case FlagKind::Bool: return {flag};
    case FlagKind::Duration: return {flag, "1h"};
    default: return {flag, "x"};
  }
}

std::string chosenFor(const std::vector<std::string>& args) {
  ParseOutcome p = Parse(args);
  if (p.kind != ParseOutcome::kOk) return "refused: " + p.complaint;
  const FlagDef* got = chooseCommand(p.opts);
  return got ? "-" + got->name : "";
}

TEST(Dispatch, DocumentedOrder) {
  std::vector<std::string> got;
  std::set<std::string> editing;
  for (const FlagDef* f : Commands()) {
    got.push_back("-" + f->name);
    if (f->command->editsSettings) editing.insert("-" + f->name);
  }
  EXPECT_EQ(got, kDocumentedOrder);
  EXPECT_EQ(editing, kEditingCommands);
}

// Each command flag alone runs its own command, and of any two given
// together the earlier in the documented order runs, whichever was typed
// first.
TEST(Dispatch, OfTwoCommandsTheEarlierWins) {
  for (size_t i = 0; i < kDocumentedOrder.size(); i++) {
    const std::string& first = kDocumentedOrder[i];
    EXPECT_EQ(chosenFor(givenArgs(first)), first);
    for (size_t j = i + 1; j < kDocumentedOrder.size(); j++) {
      std::vector<std::string> args = givenArgs(kDocumentedOrder[j]);
      std::vector<std::string> more = givenArgs(first);
      args.insert(args.end(), more.begin(), more.end());
      EXPECT_EQ(chosenFor(args), first) << kDocumentedOrder[j] << " given before it";
    }
  }
}

// A run of the built program, and the parts its output must hold.
struct ProgramCase {
  std::string name;
  std::vector<std::string> args;
  int code;
  std::string out, err;  // parts that must appear
  bool plain = false;    // what it says on standard error is no log line
};

void ExpectRuns(const std::vector<ProgramCase>& cases, const std::string& root) {
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunSvc(c.args, root);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_NE(r.Out.find(c.out), std::string::npos) << r.Out.substr(0, 2000);
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err.substr(0, 2000);
    if (c.plain) {
      EXPECT_EQ(r.Err.find("level="), std::string::npos) << r.Err;
    }
  }
}

TEST(Program, ExitCodesOfTheRealProcess) {
  platform::ScopedMachine m;
  std::string missing = m.Root() + "/no-such-password-file";
  ExpectRuns({
      {"help", {"-h"}, 0, "Usage of ", ""},
      {"help long", {"-help"}, 0, "  -with-password-file string\n", ""},
      {"unknown flag", {"-nosuch"}, 2, "", "flag provided but not defined: -nosuch\nUsage of "},
      {"bad value", {"-port", "70000"}, 2, "", "invalid value \"70000\" for flag -port"},
      {"helper form after a flag", {"-verbose", "-session-watch"}, 2, "", "flag provided but not defined"},
      // Zero once read as "no pause" and started the engine in the foreground.
      {"zero pause", {"-pause", "0s"}, 2, "", "-pause needs a positive duration, for example -pause 15m\nUsage"},
      {"zero hard moment", {"-start-hard-moment", "0s"}, 2, "", "-start-hard-moment needs a positive duration"},
      {"site reader ends with its input", {"-site-reader"}, 0, "{\"ready\":true}\n", ""},
      {"list ignores other commands", {"-list", "-stats"}, 0, "cloudflare  (default)", ""},
      {"list-groups", {"-list-groups"}, 0, "GROUP  ", ""},
      {"commands before list", {"-commands", "-list"}, 0, "Brisel's everyday commands.", ""},
      {"a later command runs: nothing to restore", {"-restore-web-filter"}, 0, "Nothing to restore", ""},
      {"password file read before the command", {"-with-password-file", missing, "-status"}, 1, "",
       "reading the password file: "},
      {"service body outside the service manager", {"-service-run", "-status"}, 1, "",
       "running service: The service process could not connect to the service controller."},
  }, m.Root());
}

// Fault mended: a command given an empty value counted as no command, so
// `-block-site ""` started the engine in the foreground, ready to take the
// DNS port. Every command that takes a text refuses an empty one in words,
// with the parser's exit code, in either way of writing it.
TEST(Program, ACommandGivenAnEmptyValueIsRefused) {
  platform::ScopedMachine m;
  int commands = 0;
  for (const FlagDef& f : Flags()) {
    if (!f.command || f.Kind() != FlagKind::Text) continue;
    commands++;
    SCOPED_TRACE(f.name);
    const std::string said = "-" + f.name + " needs a value, and the one given is empty; -help says what it takes\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-" + f.name, ""}, std::vector<std::string>{"-" + f.name + "="}}) {
      auto r = RunSvc(args, m.Root());
      EXPECT_EQ(r.Code, 2) << r.Err.substr(0, 300);
      EXPECT_EQ(r.Err.rfind(said, 0), 0u) << r.Err.substr(0, 300);
      EXPECT_EQ(r.Out, "");
    }
  }
  EXPECT_GE(commands, 20);
  // A settings flag may be empty: no blocklist groups.
  auto groups = RunSvc({"-groups", "", "-show-config", "-config", m.Root() + "/s.json"}, m.Root());
  EXPECT_EQ(groups.Code, 0) << groups.Err;
}

// Fault mended: some refusals were only a log line ("level=ERROR
// msg=fatal err=...") and some did not say what to do. Each is a sentence
// on standard error, or, where the command still reports, in its report;
// -help says which password files are taken.
TEST(Program, RefusalsAreSentencesThatSayWhatToDo) {
  platform::ScopedMachine m;
  const std::string serviceDB = m.Root() + "/ProgramData/Brisel/brisel.db";
  ExpectRuns({
      {"a hard moment of a length there is not", {"-start-hard-moment", "2h"}, 1, "",
       "a hard moment lasts 1h, 4h or 24h", true},
      {"a focus length there is not", {"-focus-start", "medium"}, 1, "",
       "unknown focus length \"medium\"; the lengths are classic, long and deep\n", true},
      {"statistics of a person who has none", {"-stats"}, 1, "",
       "\nThe service keeps its statistics in " + serviceDB + "; name it with -db, as in:\n  brisel-svc -stats -db \"" +
           serviceDB + "\"\n",
       true},
      {"usage of a person who has none", {"-show-usage"}, 0,
       "\n  The service keeps its statistics in " + serviceDB +
           "; name it with -db, as in:\n    brisel-svc -show-usage -db \"" + serviceDB + "\"\n",
       "", true},
      {"the password files -help names", {"-help"}, 0,
       "only a hand-off file in the temporary folder is taken: brisel-*.json, or the installer's "
       "Brisel-update\\password",
       "", true},
  }, m.Root());
}

// Regression: -stats and -show-usage without -db read the person's own
// database, and when that one existed but was empty they said nothing of
// the service's, which held every lookup. Whenever the one read holds
// nothing, both say where the service keeps its statistics; a database
// named with -db, or one that holds lookups, is reported as it is.
TEST(Program, AnEmptyOwnDatabaseSaysWhereTheServiceCounts) {
  platform::ScopedMachine m;
  const std::string serviceDB = m.Root() + "/ProgramData/Brisel/brisel.db";
  const std::string stats = "\nThe service keeps its statistics in " + serviceDB +
                            "; name it with -db, as in:\n  brisel-svc -stats -db \"" + serviceDB + "\"\n";
  const std::string usage = "\n  Nothing in this window.\n  The service keeps its statistics in " + serviceDB +
                            "; name it with -db, as in:\n    brisel-svc -show-usage -db \"" + serviceDB + "\"\n";
  // Where the person's own database is, as the refusal of a missing one
  // names it.
  auto missing = RunSvc({"-stats"}, m.Root());
  const std::string named = "the statistics database \"";
  const size_t at = missing.Err.find(named);
  ASSERT_NE(at, std::string::npos) << missing.Err;
  const std::string own = missing.Err.substr(at + named.size(), missing.Err.find('"', at + named.size()) - at - named.size());
  ASSERT_NE(own, serviceDB);

  struct Case {
    std::string name;
    int lookups;     // recorded in the person's own database
    bool named_db;   // -db names it
    bool hint;
  };
  const std::vector<Case> cases = {
      {"empty", 0, false, true},
      {"empty, named with -db", 0, true, false},
      {"holding a lookup", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(own.c_str());
    {
      auto db = store::Store::Open(store::Config{.Path = own});
      ASSERT_TRUE(db) << db.error().Message();
      for (int i = 0; i < c.lookups; i++) {
        decision::Event e;
        e.Time = Time::Now();
        e.Domain = "site.example";
        e.Action = decision::ActionNone;
        (*db)->Record(std::move(e));
      }
      ASSERT_TRUE((*db)->Close());
    }
    std::vector<std::string> db_flag;
    if (c.named_db) db_flag = {"-db", own};
    std::vector<std::string> args = {"-stats"};
    args.insert(args.end(), db_flag.begin(), db_flag.end());
    auto r = RunSvc(args, m.Root());
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_NE(r.Out.find(" " + own + "\n"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.ends_with(stats), c.hint) << r.Out;
    EXPECT_EQ(r.Out.find("The service keeps") != std::string::npos, c.hint) << r.Out;
    args = {"-show-usage"};
    args.insert(args.end(), db_flag.begin(), db_flag.end());
    r = RunSvc(args, m.Root());
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out.find(usage) != std::string::npos, c.hint) << r.Out;
    EXPECT_EQ(r.Out.find("The service keeps") != std::string::npos, c.hint) << r.Out;
  }
}

TEST(Program, ListMarksExactlyOneDefault) {
  auto r = RunSvc({"-list"}, "");
  ASSERT_EQ(r.Code, 0);
  std::vector<std::string> lines = Split(r.Out, "\n");
  ASSERT_GT(lines.size(), 2u);
  EXPECT_TRUE(HasPrefix(lines[0], "ID  "));
  EXPECT_NE(lines[0].find("  NAME  "), std::string::npos);
  int defaults = 0;
  for (const std::string& l : lines) defaults += l.find("  (default)") != std::string::npos ? 1 : 0;
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(lines.size(), 14u + 2u) << "a heading, fourteen providers and the final new line";
}

TEST(Program, PasswordFileIsConsumed) {
  platform::ScopedMachine m;
  // A hand-off file in the account's temporary folder.
  std::string temp = platform::KnownFolderPath(platform::KnownFolder::kTemp).value();
  ASSERT_TRUE(MakeDirs(temp));
  std::string file = JoinPath(temp, "brisel-settings-0123456789abcdef01234567.json");
  { std::ofstream(file) << "secret\r\n"; }
  auto r = RunSvc({"-with-password-file", file, "-show-config", "-config", m.Root() + "/s.json"}, m.Root());
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_FALSE(FileExists(file)) << "the password file must be deleted once read";
  EXPECT_EQ(r.Err.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace brisel::svc
