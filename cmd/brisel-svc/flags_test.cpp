#include "cmd/brisel-svc/flags.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/base/text.h"

namespace brisel::svc {
namespace {

// A value of the flag's kind that differs from its default, and the text
// the field then reads back as.
std::string sampleValue(const FlagDef& f) {
  switch (f.Kind()) {
    case FlagKind::Text: return "sample-value";
    case FlagKind::Bool: return "true";
    case FlagKind::Int: return "-42";
    case FlagKind::Uint: return "5353";
    case FlagKind::Duration: return "1h30m";
  }
  return "";
}

std::string fieldText(const FlagDef& f, const RunOpts& o) {
  return std::visit(
      [&](auto field) -> std::string {
        using T = std::remove_cvref_t<decltype(o.*field)>;
        if constexpr (std::is_same_v<T, std::string>) return o.*field;
        else if constexpr (std::is_same_v<T, bool>) return (o.*field) ? "true" : "false";
        else if constexpr (std::is_same_v<T, Duration>) return (o.*field).String();
        else return std::to_string(o.*field);
      },
      f.field);
}

TEST(FlagTable, EveryFlagIsUniqueAndParses) {
  std::set<std::string> names;
  std::set<const void*> fields;
  for (const FlagDef& f : Flags()) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(names.insert(f.name).second) << "declared twice";
    EXPECT_FALSE(f.usage.empty());
    ParseOutcome p = Parse({"-" + f.name, sampleValue(f)});
    if (f.Kind() == FlagKind::Bool) p = Parse({"-" + f.name});
    ASSERT_EQ(p.kind, ParseOutcome::kOk) << p.complaint;
    std::string want = f.Kind() == FlagKind::Duration ? "1h30m0s" : sampleValue(f);
    EXPECT_EQ(fieldText(f, p.opts), want);
    EXPECT_EQ(p.opts.explicit_, std::set<std::string>{f.name});
    // Only this flag's field changed.
    RunOpts defaults = DefaultOptions();
    for (const FlagDef& other : Flags()) {
      if (&other == &f) continue;
      EXPECT_EQ(fieldText(other, p.opts), fieldText(other, defaults)) << "also changed -" << other.name;
    }
  }
  EXPECT_EQ(Flags().size(), 127u);
}

TEST(FlagTable, SettingsFlags) {
  ASSERT_EQ(settingsFlags().size(), 27u);
  std::set<std::string> marked;
  for (const FlagDef& f : Flags()) {
    if (f.settings) marked.insert(f.name);
  }
  EXPECT_EQ(marked, std::set<std::string>(settingsFlags().begin(), settingsFlags().end()));
}

TEST(FlagTable, Defaults) {
  RunOpts o = DefaultOptions();
  EXPECT_EQ(o.providerID, "cloudflare");
  EXPECT_EQ(o.port, 53);
  EXPECT_EQ(o.timeout, Second * 5);
  EXPECT_EQ(o.groups, "ads,tracking,security");
  EXPECT_EQ(o.bootstrap, "1.1.1.1:53,9.9.9.9:53");
  EXPECT_EQ(o.retention, Hour * 168);
  EXPECT_EQ(o.statsLimit, 10);
  EXPECT_EQ(o.focusBlocks, 4);
  EXPECT_EQ(o.pathAudience, "users");
  EXPECT_TRUE(o.explicit_.empty());
}

TEST(Parse, Rules) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    ParseOutcome::Kind want;
    std::string complaint;                       // for errors
    std::function<bool(const RunOpts&)> check;   // for successes
  };
  const std::vector<Case> cases = {
      {"two dashes", {"--port", "5353"}, ParseOutcome::kOk, "", [](const RunOpts& o) { return o.port == 5353; }},
      {"value after =", {"-port=5354"}, ParseOutcome::kOk, "", [](const RunOpts& o) { return o.port == 5354; }},
      {"negative duration as next argument", {"-timeout", "-5m"}, ParseOutcome::kOk, "",
       [](const RunOpts& o) { return o.timeout == -(Minute * 5); }},
      {"zero pause", {"-pause", "0s"}, ParseOutcome::kError,
       "-pause needs a positive duration, for example -pause 15m", nullptr},
      {"negative pause", {"-pause", "-5m"}, ParseOutcome::kError,
       "-pause needs a positive duration, for example -pause 15m", nullptr},
      {"zero hard moment", {"-start-hard-moment=0"}, ParseOutcome::kError,
       "-start-hard-moment needs a positive duration, for example -start-hard-moment 1h", nullptr},
      {"of two refused durations the earlier command is named", {"-start-hard-moment", "0s", "-pause", "0s"},
       ParseOutcome::kError, "-pause needs a positive duration, for example -pause 15m", nullptr},
      {"the last value of a duration command counts", {"-pause", "0s", "-pause", "15m"}, ParseOutcome::kOk, "",
       [](const RunOpts& o) { return o.pause == Minute * 15; }},
      {"text beginning with a dash", {"-check", "-x"}, ParseOutcome::kOk, "",
       [](const RunOpts& o) { return o.check == "-x"; }},
      {"on/off set false after =", {"-no-stats=false"}, ParseOutcome::kOk, "",
       [](const RunOpts& o) { return !o.noStats && o.explicit_.count("no-stats"); }},
      {"on/off takes no next argument, and the word after it is refused", {"-no-stats", "false"},
       ParseOutcome::kError, "\"false\" is not a flag", nullptr},
      // Fault mended: a word, or a lone "-" or "--", ended the flags, and
      // with no command before it the foreground engine started.
      {"a word alone", {"status"}, ParseOutcome::kError, "\"status\" is not a flag, and brisel-svc takes nothing but flags",
       nullptr},
      {"a word after a flag", {"-verbose", "word", "-nosuch"}, ParseOutcome::kError,
       "\"word\" is not a flag, and brisel-svc takes nothing but flags", nullptr},
      {"a lone dash", {"-"}, ParseOutcome::kError, "\"-\" is not a flag", nullptr},
      {"a lone double dash", {"--", "-nosuch"}, ParseOutcome::kError, "\"--\" is not a flag", nullptr},
      {"an empty word", {""}, ParseOutcome::kError, "\"\" is not a flag", nullptr},
      {"explicit records a default value", {"-port", "53"}, ParseOutcome::kOk, "",
       [](const RunOpts& o) { return o.explicit_.count("port") == 1; }},
      {"help", {"-h"}, ParseOutcome::kHelp, "", nullptr},
      {"help long", {"-help"}, ParseOutcome::kHelp, "", nullptr},
      {"unknown flag", {"-nosuch"}, ParseOutcome::kError, "flag provided but not defined: -nosuch", nullptr},
      {"missing value", {"-port"}, ParseOutcome::kError, "flag needs an argument: -port", nullptr},
      {"bad integer", {"-stats-limit", "ten"}, ParseOutcome::kError,
       "invalid value \"ten\" for flag -stats-limit: parse error", nullptr},
      {"port beyond 65535 refused", {"-port", "65536"}, ParseOutcome::kError,
       "invalid value \"65536\" for flag -port: a port is at most 65535", nullptr},
      {"negative port", {"-port", "-1"}, ParseOutcome::kError, "invalid value \"-1\" for flag -port: parse error", nullptr},
      {"port past every integer", {"-port", "99999999999999999999999"}, ParseOutcome::kError,
       "invalid value \"99999999999999999999999\" for flag -port: value out of range", nullptr},
      {"port past 32 bits", {"-port", "4294967349"}, ParseOutcome::kError,
       "invalid value \"4294967349\" for flag -port: a port is at most 65535", nullptr},
      {"signed port", {"-port", "+53"}, ParseOutcome::kOk, "", [](const RunOpts& o) { return o.port == 53; }},
      {"two signs", {"-stats-limit", "+-5"}, ParseOutcome::kError,
       "invalid value \"+-5\" for flag -stats-limit: parse error", nullptr},
      {"hex integer", {"-stats-limit", "0x10"}, ParseOutcome::kError,
       "invalid value \"0x10\" for flag -stats-limit: parse error", nullptr},
      {"exponent", {"-stats-limit", "1e3"}, ParseOutcome::kError,
       "invalid value \"1e3\" for flag -stats-limit: parse error", nullptr},
      {"blank before a number", {"-stats-limit", " 5"}, ParseOutcome::kError,
       "invalid value \" 5\" for flag -stats-limit: parse error", nullptr},
      {"integer past 64 bits", {"-stats-limit", "-99999999999999999999"}, ParseOutcome::kError,
       "invalid value \"-99999999999999999999\" for flag -stats-limit: value out of range", nullptr},
      {"bad duration", {"-timeout", "5"}, ParseOutcome::kError, "invalid value \"5\" for flag -timeout: ", nullptr},
      {"bad boolean", {"-verbose=maybe"}, ParseOutcome::kError,
       "invalid boolean value \"maybe\" for -verbose: parse error", nullptr},
      {"bad syntax", {"---x"}, ParseOutcome::kError, "bad flag syntax: ---x", nullptr},
      {"helper form is not a flag here", {"-verbose", "-session-watch"}, ParseOutcome::kError,
       "flag provided but not defined: -session-watch", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseOutcome p = Parse(c.args);
    ASSERT_EQ(p.kind, c.want) << p.complaint;
    if (c.want == ParseOutcome::kError) {
      EXPECT_TRUE(HasPrefix(p.complaint, c.complaint)) << p.complaint;
    }
    if (c.check) {
      EXPECT_TRUE(c.check(p.opts));
    }
  }
}

TEST(Usage, ListsEveryFlagInOrder) {
  std::string u = Usage("brisel-svc");
  ASSERT_TRUE(HasPrefix(u, "Usage of brisel-svc:\n"));
  std::vector<std::string> seen;
  for (const std::string& line : Split(u, "\n")) {
    if (HasPrefix(line, "  -")) seen.push_back(Fields(line)[0].substr(1));
  }
  EXPECT_EQ(seen.size(), Flags().size());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << "a flag listed twice";
  struct Case {
    std::string name, want;
  };
  const Case cases[] = {
      {"text default quoted", "  -provider string\n    \tupstream provider ID (see -list) (default \"cloudflare\")\n"},
      {"uint", "  -port uint\n    \tlocal port to serve DNS on (default 53)\n"},
      {"duration", "  -timeout duration\n    \tupstream query timeout (default 5s)\n"},
      {"on/off has no kind or default", "  -verbose\n    \tenable debug logging\n"},
      {"zero duration shows no default",
       "  -pause duration\n    \tsuspend filtering for this long and exit; under the unblock delay the pause waits, "
       "and asking again for the pause that waits is not another of the day's pauses\n"},
      {"empty text shows no default",
       "  -db string\n    \tstatistics database path (default: per-user config dir; the service keeps its own in the "
       "machine data folder, C:\\ProgramData\\Brisel\\brisel.db, which -stats and -show-usage read when named here)\n"},
      // A secret on the command line is visible to every user: the usage
      // says so and names the two ways that keep it out.
      {"password warns about the process list",
       "  -password string\n    \tsettings password, visible to every user in the process list; omit it to be "
       "prompted, or use -with-password-file, either of which keeps it out of the process list\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(u.find(c.want), std::string::npos);
  }
}

}  // namespace
}  // namespace brisel::svc
