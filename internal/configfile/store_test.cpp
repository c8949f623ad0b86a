#include "internal/configfile/store.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/config/allowalso.h"
#include "internal/config/dnsfallback.h"
#include "internal/config/hardmoment.h"
#include "internal/guard/acl.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::config {
namespace {

class StoreTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return JoinPath(machine_.Root(), name); }

  // Writes a file the way a person or an older version would.
  void Put(const std::string& path, std::string_view text) {
    ASSERT_TRUE(MakeDirs(DirName(path)).has_value());
    ASSERT_TRUE(WriteFileAtomic(path, text).has_value());
  }

  std::string Get(const std::string& path) {
    auto text = ReadFile(path);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }

  // The names of the temporaries a save may leave beside path
  // ("<name>.tmp" and "<name>.tmp.<random>"), sorted.
  static std::vector<std::string> Temporaries(const std::string& path) {
    std::vector<std::string> out;
    const std::string prefix = BaseName(path) + ".tmp";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(DirName(path), ec)) {
      const std::string name = e.path().filename().string();
      if (HasPrefix(name, prefix)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  platform::ScopedMachine machine_;
};

using Strings = std::vector<std::string>;

// A moment in the middle of the test data's timed allows.
const Time kNow = Time::Unix(1800000000);

TEST_F(StoreTest, MissingFileGivesDefaultsAndSentinel) {
  Config c;
  Status st = LoadAt(Path("nowhere/settings.json"), kNow, &c);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrNoSettingsFile));
  EXPECT_EQ(st.error().Message(), "no settings file");
  EXPECT_EQ(c, Default());
}

TEST_F(StoreTest, LoadFailures) {
  struct Case {
    std::string name;
    std::string content;  // written to the file; "<dir>" makes the path a folder
    std::string want;     // start of the message after the quoted path
  };
  const Case cases[] = {
      {"folder given as the path", "<dir>", "reading settings "},
      {"malformed JSON", "{\"version\": 1,", "parsing settings "},
      {"UTF-16 text", std::string("\xFF\xFE{\0\"\0}\0", 8), "parsing settings "},
      {"wrong type", R"({"filtering": {"enabled": "yes"}})", "parsing settings "},
      {"unreadable duration", R"({"upstream": {"timeout": "90"}})", "parsing settings "},
      {"invalid after repair", R"({"version": 2})", "settings "},
      {"a negative unblock delay", R"({"protection": {"unblock_delay": "-99999h"}})", "settings "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = Path(tc.name + "/settings.json");
    if (tc.content == "<dir>") {
      ASSERT_TRUE(MakeDirs(path).has_value());
    } else {
      Put(path, tc.content);
    }
    Config c = Default();
    Status st = LoadAt(path, kNow, &c);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(HasPrefix(st.error().Message(), tc.want + Quote(path)) ||
                HasPrefix(st.error().Message(), tc.want))
        << st.error().Message();
    EXPECT_NE(st.error().Message().find(Quote(path)), std::string::npos);
    EXPECT_FALSE(Is(st.error(), ErrNoSettingsFile));
    EXPECT_EQ(c, Config{});
  }
  Config c;
  Status st = LoadAt(Path("invalid after repair/settings.json"), kNow, &c);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "settings " + Quote(Path("invalid after repair/settings.json")) +
                                      " are invalid: settings version is 2, want 1");
  st = LoadAt(Path("a negative unblock delay/settings.json"), kNow, &c);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(HasSuffix(st.error().Message(),
                        " are invalid: protection.unblock_delay must not be negative, got -99999h0m0s"))
      << st.error().Message();
}

TEST_F(StoreTest, LoadReadsOverDefaults) {
  struct Case {
    std::string name;
    std::string content;
    std::function<void(Config&)> want;  // edits of Default() that the load gives
  };
  const Case cases[] = {
      {"version only", R"({"version": 1})", [](Config&) {}},
      {"byte-order mark skipped", "\xEF\xBB\xBF{\"version\": 1}", [](Config&) {}},
      {"groups replace the default list, other keys stay",
       R"({"filtering": {"groups": ["adult"]}})",
       [](Config& c) { c.Filtering.Groups = {"adult"}; }},
      {"block-mode alias resolved", R"({"filtering": {"block_mode": "Redirect"}})",
       [](Config&) {}},
      {"block mode in capitals kept", R"({"filtering": {"block_mode": "NXDOMAIN"}})",
       [](Config& c) { c.Filtering.BlockMode = "NXDOMAIN"; }},
      {"run-out allowance dropped",
       R"({"filtering": {"allow_for": [
            {"site": "old.example", "until": "2020-01-01T00:00:00Z"},
            {"site": "now.example", "until": "2027-01-15T08:00:00Z"},
            {"site": "new.example", "until": "2030-01-01T00:00:00Z"}]}})",
       [](Config& c) {
         c.Filtering.AllowFor = {{"new.example", Time::UTC(2030, 1, 1)}};
       }},
      {"null schedules stay null", R"({"schedules": null})",
       [](Config& c) { c.Schedules.MarkAbsent(); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = Path(tc.name + "/settings.json");
    Put(path, tc.content);
    Config got;
    Status st = LoadAt(path, Time::Unix(1800000000), &got);  // 2027-01-15T08:00:00Z
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    Config want = Default();
    tc.want(want);
    EXPECT_EQ(got, want);
    auto a = Encode(got), b = Encode(want);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
  }
}

TEST_F(StoreTest, RepairOfAppRules) {
  struct Case {
    std::string name;
    apprules::Rule in;
    apprules::Rule want;
  };
  const Case cases[] = {
      {"full path in exe", {"", "C:\\Games\\Game.exe", "", {}},
       {"C:\\Games\\Game.exe", "game.exe", "", {}}},
      {"quoted full path with blanks", {"", "  \"C:/Games/Game.exe\" ", "", {}},
       {"C:/Games/Game.exe", "game.exe", "", {}}},
      {"path already set is kept", {"D:\\Other\\game.exe", "C:\\Games\\Game.exe", "", {}},
       {"D:\\Other\\game.exe", "game.exe", "", {}}},
      {"bare name left alone", {"", "game.exe", "", {}}, {"", "game.exe", "", {}}},
      {"case only differs, left alone", {"", "Game.exe", "", {}}, {"", "Game.exe", "", {}}},
      {"blank exe left alone", {"C:\\x.exe", "  ", "", {}}, {"C:\\x.exe", "  ", "", {}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Config c = Default();
    c.Apps.Rules = {tc.in};
    repair(&c, kNow);
    ASSERT_EQ(c.Apps.Rules.size(), 1u);
    EXPECT_EQ(c.Apps.Rules[0], tc.want);
  }
}

TEST_F(StoreTest, RepairMigratesLegacySchedules) {
  const std::string path = Path("legacy/settings.json");
  Put(path, R"({"schedules": [
      {"group": "social", "mode": "block_during", "windows": [{"start": "09:00", "end": "17:00"}]},
      {"group": "games", "mode": "block_during", "windows": []}]})");
  Config c;
  Status st = LoadAt(path, kNow, &c);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_TRUE(c.Schedules.empty());
  EXPECT_FALSE(c.Schedules.Absent());
  ASSERT_EQ(c.Plans.size(), 1u);
  EXPECT_EQ(c.Plans[0].ID, "schedule-social");
  ASSERT_TRUE(Save(path, c).has_value());
  auto j = ParseJSON(Get(path));
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(CompactJSON((*j)["schedules"]), "[]");
}

TEST_F(StoreTest, SaveWritesTheEncodedRecord) {
  const std::string path = Path("deep/er/settings.json");  // folders created
  Config c = Default();
  c.Filtering.CustomLists = {{"https://lists.example/a?x=1&y=2", "hosts", "<Ads> & more\xE2\x80\xA8"}};
  ASSERT_TRUE(Save(path, c).has_value());
  const std::string text = Get(path);
  EXPECT_TRUE(HasSuffix(text, "}\n"));
  EXPECT_FALSE(HasSuffix(text, "\n\n"));
  EXPECT_TRUE(HasPrefix(text, "{\n  \"version\": 1,\n  \"upstream\": {\n    \"provider\""));
  EXPECT_NE(text.find(R"("name": "\u003cAds\u003e \u0026 more\u2028")"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("source": "https://lists.example/a?x=1\u0026y=2")"), std::string::npos);
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(Temporaries(path), Strings{});

  Config back;
  ASSERT_TRUE(LoadAt(path, kNow, &back).has_value());
  EXPECT_EQ(back, c);
}

// Every time keeps the offset it was written with: a file loaded and
// saved again says what it said, whatever the machine's zone.
TEST_F(StoreTest, TimesKeepTheZoneTheyWereWrittenIn) {
  const std::string path = Path("zones/settings.json");
  const Strings times = {
      R"("until": "2027-01-16T05:00:00+05:00")",
      R"("pause_until": "2027-01-15T05:00:00.5-03:30")",
      R"("added": "2026-01-01T10:00:00+01:00")",
      R"("hard_moment_until": "2027-01-15T09:00:00Z")",
  };
  Put(path, R"({"filtering": {"allow_for": [{"site": "video.example", "until": "2027-01-16T05:00:00+05:00"}],
                              "pause_until": "2027-01-15T05:00:00.5-03:30"},
                "protection": {"partner": {"name": "Sam", "key": "0123456789abcdef",
                                           "added": "2026-01-01T10:00:00+01:00"},
                               "hard_moment_until": "2027-01-15T09:00:00Z"}})");
  Config c;
  ASSERT_TRUE(LoadAt(path, kNow, &c).has_value());
  ASSERT_TRUE(Save(path, c).has_value());
  const std::string saved = Get(path);
  for (const std::string& t : times) EXPECT_NE(saved.find(t), std::string::npos) << t << "\n" << saved;
  Config again;
  ASSERT_TRUE(LoadAt(path, kNow, &again).has_value());
  ASSERT_TRUE(Save(path, again).has_value());
  EXPECT_EQ(Get(path), saved) << "saved twice, the same bytes";
  EXPECT_EQ(again.Filtering.AllowFor.at(0).Until, Time::UTC(2027, 1, 16)) << "the instant read";
}

TEST_F(StoreTest, SavedRunOutAllowanceIsGoneAfterLoadAndSave) {
  const std::string path = Path("allow/settings.json");
  Config c = Default();
  c.Filtering.AllowFor = {{"old.example", kNow - Hour}, {"new.example", kNow + Hour}};
  ASSERT_TRUE(Save(path, c).has_value());
  EXPECT_NE(Get(path).find("old.example"), std::string::npos);
  Config loaded;
  ASSERT_TRUE(LoadAt(path, kNow, &loaded).has_value());
  ASSERT_TRUE(Save(path, loaded).has_value());
  EXPECT_EQ(Get(path).find("old.example"), std::string::npos);
  EXPECT_NE(Get(path).find("new.example"), std::string::npos);
}

TEST_F(StoreTest, SaveFailures) {
  struct Case {
    std::string name;
    std::function<std::string()> setup;  // returns the path to save to
    std::function<void(Config&)> edit;
    std::string want;  // start of the message
  };
  const Case cases[] = {
      {"invalid record", [&] { return Path("v2/settings.json"); },
       [](Config& c) { c.Version = 2; },
       "refusing to save invalid settings: settings version is 2, want 1"},
      {"folder cannot be created",
       [&] {
         Put(Path("file-not-folder"), "x");
         return Path("file-not-folder/settings.json");
       },
       [](Config&) {}, "creating settings directory: "},
      {"rename over a folder fails",
       [&] {
         const std::string p = Path("target-is-dir/settings.json");
         EXPECT_TRUE(MakeDirs(JoinPath(p, "inner")).has_value());
         return p;
       },
       [](Config&) {}, "renaming settings: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string path = tc.setup();
    Config c = Default();
    tc.edit(c);
    Status st = Save(path, c);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(HasPrefix(st.error().Message(), tc.want)) << st.error().Message();
    EXPECT_FALSE(Is(st.error(), ErrSavedUnprotected));
    if (FileExists(DirName(path))) {
      EXPECT_EQ(Temporaries(path), Strings{});
    }
  }
  EXPECT_FALSE(FileExists(Path("v2/settings.json")));
}

TEST_F(StoreTest, SaveKeepsTheOldFileWhenRefused) {
  const std::string path = Path("keep/settings.json");
  ASSERT_TRUE(Save(path, Default()).has_value());
  const std::string before = Get(path);
  Config bad = Default();
  bad.Listener.Port = 0;
  ASSERT_FALSE(Save(path, bad).has_value());
  EXPECT_EQ(Get(path), before);
}

TEST_F(StoreTest, PlantedTemporaryIsNeverFollowed) {
  const std::string path = Path("tmp/settings.json");
  const std::string victim = Path("victim.txt");
  Put(victim, "keep me");
  ASSERT_TRUE(MakeDirs(DirName(path)).has_value());
  // A link planted where an older writer put its temporary must not be
  // written through; it is not ours, so it is left where it is.
  ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_TRUE(Save(path, Default()).has_value());
  EXPECT_EQ(Get(victim), "keep me");
  EXPECT_EQ(Temporaries(path), Strings{"settings.json.tmp"});
  Config c;
  EXPECT_TRUE(LoadAt(path, kNow, &c).has_value());

  // A stale temporary from a crash does not stand in a save's way.
  ASSERT_EQ(::unlink((path + ".tmp").c_str()), 0);
  Put(path + ".tmp", "{\"version\": 9");
  ASSERT_TRUE(Save(path, Default()).has_value());
  EXPECT_EQ(Temporaries(path), Strings{"settings.json.tmp"});
  EXPECT_TRUE(LoadAt(path, kNow, &c).has_value());
}

TEST_F(StoreTest, SaveKeepsThePermissionBitsOfTheOldFile) {
  const std::string path = Path("mode/settings.json");
  ASSERT_TRUE(Save(path, Default()).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(Save(path, Default()).has_value());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Whether administrators protected the file: Users may not write it and its
// list does not inherit from the folder.
bool isProtected(const std::string& path) {
  auto r = guard::Inspect(path);
  EXPECT_TRUE(r.has_value());
  return r && r->Exists && !r->UsersCanWrite && !r->Inherited;
}

TEST_F(StoreTest, ProtectedFileStaysProtectedAcrossSaves) {
  const std::string path = Path("ProgramData/Brisel/settings.json");
  ASSERT_TRUE(Save(path, Default()).has_value());
  ASSERT_TRUE(guard::Protect(path).has_value());
  ASSERT_TRUE(isProtected(path));
  Config c = Default();
  c.Filtering.Block = {"one.example"};
  ASSERT_TRUE(Save(path, c).has_value());
  EXPECT_TRUE(isProtected(path));
  Config back;
  ASSERT_TRUE(LoadAt(path, kNow, &back).has_value());
  EXPECT_EQ(back, c);
}

// The new settings are in place but their access list could not be put
// back: the save says so with ErrSavedUnprotected instead of succeeding.
TEST_F(StoreTest, SaveReportsAProtectionThatCouldNotBeRestored) {
  if (!platform::IsElevated()) GTEST_SKIP() << "protecting the file needs administrator rights";
  const std::string path = Path("ProgramData/Brisel/settings.json");
  ASSERT_TRUE(Save(path, Default()).has_value());
  ASSERT_TRUE(guard::Protect(path).has_value());
  Config c = Default();
  c.Filtering.Block = {"one.example"};
  ASSERT_TRUE(platform::script::FailWith("SetFileDacl", platform::kErrorAccessDenied, path));

  Status st = Save(path, c);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrSavedUnprotected));
  EXPECT_TRUE(platform::IsWinError(st.error(), platform::kErrorAccessDenied));
  EXPECT_EQ(st.error().Message(),
            "settings were saved but their permissions could not be restored, so any user can "
            "now edit " +
                Quote(path) +
                "; re-run \"brisel-svc -protect-settings\" elevated: applying the access list "
                "to " +
                Quote(path) + ": Access is denied.");
  Config back;
  ASSERT_TRUE(LoadAt(path, kNow, &back).has_value());
  EXPECT_EQ(back, c) << "the new settings are in place";
  EXPECT_FALSE(isProtected(path));

  ASSERT_TRUE(Save(path, c).has_value()) << "an unprotected file saves without complaint";
}

// When the old file's access list cannot be read, nobody knows whether it
// was protected; the save goes ahead and says that it could not tell.
TEST_F(StoreTest, SaveReportsAnAccessListThatCouldNotBeRead) {
  const std::string path = Path("ProgramData/Brisel/settings.json");
  ASSERT_TRUE(Save(path, Default()).has_value());
  Config c = Default();
  c.Filtering.Block = {"two.example"};
  ASSERT_TRUE(platform::script::FailWith("GetFileSecurity", platform::kErrorAccessDenied, path));

  Status st = Save(path, c);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrSavedUnprotected));
  EXPECT_TRUE(platform::IsWinError(st.error(), platform::kErrorAccessDenied));
  EXPECT_TRUE(HasPrefix(st.error().Message(),
                        "settings were saved but their permissions could not be checked"))
      << st.error().Message();
  EXPECT_NE(st.error().Message().find(Quote(path)), std::string::npos);
  Config back;
  ASSERT_TRUE(LoadAt(path, kNow, &back).has_value());
  EXPECT_EQ(back, c);
}

TEST_F(StoreTest, WritableFileStaysUnprotected) {
  const std::string path = Path("open/settings.json");
  ASSERT_TRUE(Save(path, Default()).has_value());
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  auto before = guard::Inspect(path);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(before->UsersCanWrite);
  ASSERT_TRUE(Save(path, Default()).has_value());
  EXPECT_FALSE(isProtected(path));
}

// Loading never touches the hard moment's end, even one too far ahead to
// count: clearing it there would end a running moment unseen by the
// weakening analysis.
TEST_F(StoreTest, LoadKeepsAHardMomentEndFarAhead) {
  const std::string path = Path("far/settings.json");
  Config c = Default();
  c.Protection.HardMomentUntil = kNow + kHardMomentMax + Hour;
  ASSERT_TRUE(Save(path, c).has_value());
  Config back;
  ASSERT_TRUE(LoadAt(path, kNow, &back).has_value());
  EXPECT_EQ(back.Protection.HardMomentUntil, c.Protection.HardMomentUntil);
  EXPECT_EQ(back, c);
}

TEST_F(StoreTest, LastGoodCopyUsesTheSameSaveAndLoad) {
  const std::string path = Path("svc/settings.json");
  const std::string last_good = Path("svc/settings.last-good.json");
  Config c = Default();
  c.Filtering.Block = {"bad.example"};
  ASSERT_TRUE(Save(path, c).has_value());
  ASSERT_TRUE(Save(last_good, c).has_value());
  EXPECT_EQ(Get(path), Get(last_good));
  Config back;
  ASSERT_TRUE(LoadAt(last_good, kNow, &back).has_value());
  EXPECT_EQ(back, c);
}

TEST_F(StoreTest, ReadersNeverSeeAPartialFile) {
  const std::string path = Path("race/settings.json");
  Config a = Default();
  Config b = Default();
  for (int i = 0; i < 2000; ++i) b.Filtering.Block.push_back("site" + std::to_string(i) + ".example");
  ASSERT_TRUE(Save(path, a).has_value());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(Save(path, i % 2 ? a : b).has_value());
    done = true;
  });
  int loads = 0;
  while (!done || loads == 0) {
    Config got;
    Status st = LoadAt(path, kNow, &got);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_TRUE(got == a || got == b);
    ++loads;
  }
  writer.join();
}

TEST_F(StoreTest, DefaultPathLiesInTheMachineDataFolder) {
  auto p = DefaultPath();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(*p, JoinPath(machine_.Root(), "ProgramData/Brisel/settings.json"));
}

TEST_F(StoreTest, UserPathLiesInRoamingAppData) {
  auto p = UserPath();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_TRUE(HasSuffix(*p, "/Brisel/settings.json")) << *p;
  EXPECT_TRUE(HasPrefix(*p, machine_.Root())) << *p;
}

// A settings path that is no small regular file is refused at once, never
// read or waited on: a huge sparse file, a named pipe, a link to a device.
// The side files beside it are refused the same way and read as absent.
TEST_F(StoreTest, LoadRefusesWhatIsNoSmallRegularFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string want;  // the cause after the quoted path
  };
  const Case cases[] = {
      {"huge sparse file",
       [](const std::string& p) {
         UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
         ASSERT_EQ(::ftruncate(fd.get(), off_t{20} << 30), 0);  // no disk used
       },
       "the file holds 21474836480 bytes, over the limit of 16 MiB"},
      {"named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string dir = Path("refused-" + tc.name);
    ASSERT_TRUE(MakeDirs(dir).has_value());
    for (const char* name : {"settings.json", "allow-also.json", "dns-fallback.json"}) tc.make(JoinPath(dir, name));
    const std::string path = JoinPath(dir, "settings.json");
    Config c = Default();
    Status st = LoadAt(path, kNow, &c);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), "reading settings " + Quote(path) + ": " + tc.want);
    EXPECT_EQ(c, Config{});
    EXPECT_EQ(ReadAllowAlso(dir), std::nullopt);
    EXPECT_EQ(ReadDNSFallback(dir), DNSFallback{});
  }
}

// A parse error names the place, never the bytes: a settings path pointing
// at another file must not copy that file into the log.
TEST_F(StoreTest, ParseErrorNamesThePlaceNotTheContent) {
  const std::string path = Path("secret/settings.json");
  Put(path, "{\n  \"version\": 1,\n  hunter2-the-secret\n}\n");
  Config c;
  Status st = LoadAt(path, kNow, &c);
  ASSERT_FALSE(st.has_value());
  const std::string msg = st.error().Message();
  EXPECT_EQ(msg.find("hunter2"), std::string::npos) << msg;
  EXPECT_NE(msg.find("line 3, column 3"), std::string::npos) << msg;
}

TEST_F(StoreTest, DNSFallbackFile) {
  struct Case {
    std::string name;
    std::string content;  // empty: no file
    DNSFallback want;
  };
  const Case cases[] = {
      {"missing", "", {}},
      {"garbled", "{\"alternate_at\": ", {}},
      {"wrong type", R"({"alternate": 5})", {}},
      {"complete",
       R"({"alternate_at":"2026-12-01T10:00:00Z","alternate":"Quad9","plain_at":"2026-12-02T10:00:00Z"})",
       {Time::UTC(2026, 12, 1, 10), "Quad9", Time::UTC(2026, 12, 2, 10)}},
      {"unknown keys ignored", R"({"plain_at":"2026-12-02T10:00:00Z","x":1})",
       {Time(), "", Time::UTC(2026, 12, 2, 10)}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string dir = Path("fb-" + tc.name);
    ASSERT_TRUE(MakeDirs(dir).has_value());
    if (!tc.content.empty()) Put(JoinPath(dir, "dns-fallback.json"), tc.content);
    EXPECT_EQ(ReadDNSFallback(dir), tc.want);
  }

  const std::string dir = Path("fb-write");
  ASSERT_TRUE(MakeDirs(dir).has_value());
  DNSFallback f{Time::UTC(2026, 12, 1, 10), "Quad9", Time()};
  ASSERT_TRUE(WriteDNSFallback(dir, f).has_value());
  EXPECT_EQ(Get(JoinPath(dir, "dns-fallback.json")),
            R"({"alternate_at":")" + f.AlternateAt.RFC3339() + R"(","alternate":"Quad9"})");
  EXPECT_EQ(ReadDNSFallback(dir), f);
}

// The writer keeps a damaged record aside before it writes; a missing or
// sound one stays where it is.
TEST_F(StoreTest, DNSFallbackDamagedIsMovedAside) {
  struct Case {
    std::string name;
    std::string content;  // empty: no file
    bool moved;
  };
  const Case cases[] = {
      {"missing", "", false},
      {"sound", R"({"plain_at":"2026-12-02T10:00:00Z"})", false},
      {"garbled", "{\"alternate_at\": ", true},
      {"wrong type", R"({"alternate": 5})", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string dir = Path("fb-aside-" + tc.name);
    ASSERT_TRUE(MakeDirs(dir).has_value());
    const std::string path = JoinPath(dir, "dns-fallback.json");
    if (!tc.content.empty()) Put(path, tc.content);
    auto aside = MoveDamagedDNSFallbackAside(dir);
    ASSERT_TRUE(aside) << aside.error().Message();
    EXPECT_EQ(*aside, tc.moved ? path + ".damaged" : "");
    if (tc.moved) {
      EXPECT_EQ(Get(path + ".damaged"), tc.content);
    }
    EXPECT_EQ(FileExists(path), !tc.content.empty() && !tc.moved);
  }
}

TEST_F(StoreTest, AllowAlsoFile) {
  using Map = std::map<std::string, std::vector<std::string>>;
  struct Case {
    std::string name;
    std::string content;  // empty: no file
    std::optional<Map> want;
  };
  const Case cases[] = {
      {"missing", "", std::nullopt},
      {"garbled", "{\"a\": [", std::nullopt},
      {"a list, not an object", R"(["a"])", std::nullopt},
      {"a value that is no list", R"({"video.example": "cdn.example"})", std::nullopt},
      {"a number among the domains", R"({"video.example": ["cdn.example", 1]})", std::nullopt},
      {"null document", "null", std::nullopt},
      {"empty object", "{}", Map{}},
      {"sites and domains",
       R"({"video.example": ["cdn.example", "img.example"], "music.example": []})",
       Map{{"video.example", {"cdn.example", "img.example"}}, {"music.example", {}}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string dir = Path("aa-" + tc.name);
    ASSERT_TRUE(MakeDirs(dir).has_value());
    if (!tc.content.empty()) Put(JoinPath(dir, "allow-also.json"), tc.content);
    EXPECT_EQ(ReadAllowAlso(dir), tc.want);
  }
}

}  // namespace
}  // namespace brisel::config
