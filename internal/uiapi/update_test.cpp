// New versions against a real HTTPS server on loopback that the test's own
// authority vouches for, with release notes signed by the test's own key:
// which note wins, the install's arguments and password file, the exit
// codes, a declined prompt, a busy second install, oversized and wrong
// downloads, and an update folder that is made afresh and private and an
// installer that is started only while it is still the file checked.
#include "internal/uiapi/update.h"
#include "internal/uiapi/api.h"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "internal/base/text.h"
#include "internal/dnstest/https_server.h"
#include "internal/feedsig/test_key.h"
#include "internal/messages/test_file.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::uiapi {
namespace {

namespace script = platform::script;

std::string sha256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
    ASSERT_TRUE(MakeDirs(lists_));
  }

  // A signed note for version with the installer's hash (none: form 1).
  std::string Note(std::string_view version, std::string_view hash) const {
    const std::string text = release::canonical(version, Time::UTC(2026, 12, 1), hash, false);
    std::string out = fmt::format("BRISEL-LATEST-{}\n{}\nversion {}\nreleased 2026-12-01\n", hash.empty() ? 1 : 2,
                                  key_.SignLine(text), version);
    if (!hash.empty()) out += fmt::format("sha256 {}\n", hash);
    return out;
  }
  // An installer that records its arguments and the password file it was
  // handed, then exits with code.
  std::string Installer(int code) const {
    return fmt::format(
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}/args'\npwd > '{0}/cwd'\n"
        "for a in \"$@\"; do case \"$a\" in /PWFILE=*) cat \"${{a#/PWFILE=}}\" > '{0}/pw';; esac; done\nexit {1}\n",
        dir_.Dir(), code);
  }
  // Serves installer for version and a note naming it by hash.
  std::string Publish(std::string_view version, const std::string& installer) {
    server_.Route(fmt::format("/downloads/Brisel-{}-setup.exe", version), 200, installer, "application/octet-stream");
    server_.Route("/latest.txt", 200, Note(version, sha256(installer)), "text/plain");
    return sha256(installer);
  }
  Updater Make(bool protectedSettings = false) {
    UpdaterOptions o;
    o.Version = "1.0.1";
    o.NoteURLs = {server_.Base() + "/gone.txt", server_.Base() + "/latest.txt"};
    o.Origin = server_.Base();
    o.Key = [this] { return Result<std::string>(key_.Public()); };
    o.ListsDir = lists_;
    o.Dir = updateDir_;
    o.Client.CAFile = dnstest::Certs().ca_file;
    o.Protected = [protectedSettings] { return protectedSettings; };
    o.BetweenChecks = between_;
    return Updater(std::move(o));
  }
  std::string Recorded(const std::string& name) {
    auto t = ReadFile(dir_.Path(name));
    return t ? *t : "<none>";
  }

  platform::ScopedMachine machine_;
  testsupport::TempDir dir_;
  const std::string lists_ = dir_.Path("lists");
  const std::string updateDir_ = dir_.Path("Brisel-update");
  feedsig::testing::TestKey key_;
  dnstest::HTTPSServer server_;
  std::function<void(const std::string&)> between_;
  const Context ctx_ = Context::Background();
};

TEST_F(UpdateTest, WhichNoteWins) {
  Updater u = Make(true);
  EXPECT_FALSE(u.GetUpdate().Available) << "no copy, nothing fetched";
  EXPECT_TRUE(Is(u.InstallUpdate(ctx_, "1.2.0", "").error(), release::ErrNoVersion)) << "nothing known to install";
  // All 404: no error, nothing known.
  auto none = u.CheckForUpdates(ctx_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->Available);

  // The engine's copy without a hash offers, but cannot install.
  ASSERT_TRUE(WriteFileAtomic(JoinPath(lists_, "latest.txt"), Note("1.2.0", "")));
  UpdateInfo info = u.GetUpdate();
  EXPECT_TRUE(info.Available);
  EXPECT_EQ(info.Latest, "1.2.0");
  EXPECT_EQ(info.Released, "2026-12-01");
  EXPECT_FALSE(info.CanInstall);
  EXPECT_FALSE(info.NeedsPassword);
  Status website = u.InstallUpdate(ctx_, "1.2.0", "");
  ASSERT_FALSE(website);
  EXPECT_EQ(website.error().Message(), "this version can only be downloaded from the website");

  // A fetched note of the same version wins only because it has the hash.
  Publish("1.2.0", Installer(0));
  info = u.CheckForUpdates(ctx_).value();
  EXPECT_TRUE(info.CanInstall);
  EXPECT_TRUE(info.NeedsPassword);
  // A newer copy beats the fetched note; an older one does not.
  ASSERT_TRUE(WriteFileAtomic(JoinPath(lists_, "latest.txt"), Note("1.3.0", "")));
  EXPECT_EQ(u.GetUpdate().Latest, "1.3.0");
  EXPECT_FALSE(u.GetUpdate().CanInstall);
  ASSERT_TRUE(WriteFileAtomic(JoinPath(lists_, "latest.txt"), Note("1.1.0", sha256("x"))));
  EXPECT_EQ(u.GetUpdate().Latest, "1.2.0");

  // Versions that are not the newest, or not newer, are refused at once.
  for (const char* v : {"1.1.0", "1.3.0", "1.0.1"}) EXPECT_TRUE(Is(u.InstallUpdate(ctx_, v, "").error(), ErrNotNewest)) << v;
  server_.Route("/latest.txt", 200, Note("1.2.0", sha256("x")).replace(20, 4, "AAAA"), "text/plain");
  EXPECT_FALSE(u.CheckForUpdates(ctx_)) << "a bad signature is an error";
}

TEST_F(UpdateTest, InstallArgumentsPasswordAndExitCodes) {
  struct Case {
    int code;
    std::string password;
    const ErrorKind* want;  // null: no error or the plain sentence
    std::string sentence;
  };
  const Case cases[] = {
      {0, "", nullptr, ""},
      {0, "s3cret pass", nullptr, ""},
      {3, "wrong", &guard::ErrIncorrectPassword, ""},
      {5, "", &partner::ErrNoPassword, ""},
      {7, "", nullptr, "the installer stopped with exit code 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Publish("1.2.0", Installer(c.code));
    Updater u = Make();
    ASSERT_TRUE(u.CheckForUpdates(ctx_));
    Status st = u.InstallUpdate(ctx_, "1.2.0", c.password);
    if (c.code == 0) {
      EXPECT_TRUE(st) << st.error().Message();
    } else if (c.want) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), *c.want)) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.sentence);
    }
    const std::string pw = JoinPath(updateDir_, "password");
    EXPECT_EQ(Recorded("args"), c.password.empty() ? "/S\n/UPDATE\n" : "/S\n/UPDATE\n/PWFILE=" + pw + "\n");
    if (!c.password.empty()) {
      EXPECT_EQ(Recorded("pw"), "\xEF\xBB\xBF" + c.password);
    }
    EXPECT_FALSE(FileExists(pw)) << "the password file is gone after";
    EXPECT_EQ(TrimSpace(Recorded("cwd")), updateDir_);
    const UpdateDownload d = u.GetUpdateDownload();
    EXPECT_FALSE(d.Active);
    EXPECT_TRUE(d.Installing);
    EXPECT_EQ(d.Done, d.Total);
    auto runs = script::ShellRuns();
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->back().verb, "runas");
    EXPECT_EQ(runs->back().parameters,
              c.password.empty() ? "/S /UPDATE" : "/S /UPDATE /PWFILE=\"" + pw + "\"");
    ::unlink(dir_.Path("pw").c_str());
  }
}

TEST_F(UpdateTest, ADeclinedPromptKeepsTheDownload) {
  Publish("1.2.0", Installer(0));
  Updater u = Make();
  ASSERT_TRUE(u.CheckForUpdates(ctx_));
  ASSERT_TRUE(script::QueueConsent(script::Consent::kDecline));
  Status st = u.InstallUpdate(ctx_, "1.2.0", "pw");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrPromptDeclined));
  const std::string installer = JoinPath(updateDir_, "Brisel-1.2.0-setup.exe");
  EXPECT_TRUE(FileExists(installer));
  EXPECT_FALSE(FileExists(JoinPath(updateDir_, "password")));
  const int before = server_.Count("/downloads/Brisel-1.2.0-setup.exe");
  EXPECT_TRUE(u.InstallUpdate(ctx_, "1.2.0", ""));
  EXPECT_EQ(server_.Count("/downloads/Brisel-1.2.0-setup.exe"), before) << "the kept installer is used again";
}

TEST_F(UpdateTest, ASecondInstallAtOnceIsBusy) {
  Publish("1.2.0", Installer(0));
  server_.Hold("/downloads/Brisel-1.2.0-setup.exe");
  Updater u = Make();
  ASSERT_TRUE(u.CheckForUpdates(ctx_));
  auto first = std::async(std::launch::async, [&] { return u.InstallUpdate(ctx_, "1.2.0", ""); });
  server_.WaitForCount("/downloads/Brisel-1.2.0-setup.exe", 1);
  Status second = u.InstallUpdate(ctx_, "1.2.0", "");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "an update is already being downloaded");
  EXPECT_TRUE(u.GetUpdateDownload().Active);
  server_.Release("/downloads/Brisel-1.2.0-setup.exe");
  EXPECT_TRUE(first.get());
}

// The clean-up removes what an earlier run left in the update folder, and
// never the folder of an install under way.
TEST_F(UpdateTest, CleaningUpSparesAnInstallUnderWay) {
  Publish("1.2.0", Installer(0));
  Updater u = Make();
  ASSERT_TRUE(u.CheckForUpdates(ctx_));
  const std::string installer = JoinPath(updateDir_, "Brisel-1.2.0-setup.exe");
  ASSERT_TRUE(script::QueueConsent(script::Consent::kDecline));
  ASSERT_FALSE(u.InstallUpdate(ctx_, "1.2.0", ""));
  ASSERT_TRUE(FileExists(installer)) << "a declined prompt keeps the download";
  u.CleanUpdateDownloads();
  EXPECT_FALSE(std::filesystem::exists(updateDir_)) << "left over from an install that ended";

  // The cleaned folder has no installer to use again: this install downloads.
  const int before = server_.Count("/downloads/Brisel-1.2.0-setup.exe");
  server_.Hold("/downloads/Brisel-1.2.0-setup.exe");
  auto running = std::async(std::launch::async, [&] { return u.InstallUpdate(ctx_, "1.2.0", ""); });
  server_.WaitForCount("/downloads/Brisel-1.2.0-setup.exe", before + 1);
  u.CleanUpdateDownloads();
  EXPECT_TRUE(std::filesystem::exists(updateDir_)) << "an install under way keeps its folder";
  server_.Release("/downloads/Brisel-1.2.0-setup.exe");
  Status st = running.get();
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_FALSE(u.GetUpdateDownload().Active);
  u.CleanUpdateDownloads();
  EXPECT_FALSE(std::filesystem::exists(updateDir_)) << "the clean-up is not left refused once the install ended";
}

TEST_F(UpdateTest, BadDownloadsLeaveNothing) {
  const std::string installer = Installer(0);
  struct Case {
    std::string name, served, want;
  };
  const Case cases[] = {
      {"a wrong installer", installer + "# changed\n",
       "the downloaded installer is not the one the release note names"},
      {"more than an installer", std::string(2048, 'x'), "the installer could not be downloaded: 2048 bytes is more than an installer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("/latest.txt", 200, Note("1.2.0", sha256(installer)), "text/plain");
    server_.Route("/downloads/Brisel-1.2.0-setup.exe", 200, c.served, "application/octet-stream");
    // A smaller cap than the real 200 MiB shows the same refusal.
    Updater small = [&] {
      UpdaterOptions so;
      so.Version = "1.0.1";
      so.NoteURLs = {server_.Base() + "/latest.txt"};
      so.Origin = server_.Base();
      so.Key = [this] { return Result<std::string>(key_.Public()); };
      so.Dir = updateDir_;
      so.Client.CAFile = dnstest::Certs().ca_file;
      so.MaxInstallerBytes = 1024;
      return Updater(std::move(so));
    }();
    ASSERT_TRUE(small.CheckForUpdates(ctx_));
    Status st = small.InstallUpdate(ctx_, "1.2.0", "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_FALSE(FileExists(JoinPath(updateDir_, "Brisel-1.2.0-setup.exe")));
  }
  server_.Route("/downloads/Brisel-1.2.0-setup.exe", 404, "", "text/plain");
  Updater u = Make();
  ASSERT_TRUE(u.CheckForUpdates(ctx_));
  EXPECT_EQ(u.InstallUpdate(ctx_, "1.2.0", "").error().Message(),
            "the installer could not be downloaded: 404 Not Found");
}

// The installer used to run elevated from a folder anyone with the user's
// rights could fill beforehand, or change between the check and the start.
// The folder is made afresh and private, and a file that no longer matches
// is never started.
TEST_F(UpdateTest, ThePrivateFolderAndTheCheckedBytes) {
  Publish("1.2.0", Installer(0));
  // Beforehand: the folder's name is a link to a folder of planted files.
  const std::string planted = dir_.Path("planted");
  ASSERT_TRUE(MakeDirs(planted));
  ASSERT_TRUE(WriteFileAtomic(JoinPath(planted, "version.dll"), "planted"));
  std::filesystem::create_directory_symlink(planted, updateDir_);
  Updater u = Make();
  ASSERT_TRUE(u.CheckForUpdates(ctx_));
  ASSERT_TRUE(u.InstallUpdate(ctx_, "1.2.0", ""));
  struct stat st{};
  ASSERT_EQ(::lstat(updateDir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "a real folder, not the link";
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(FileExists(JoinPath(planted, "version.dll"))) << "the link's target is left alone";
  EXPECT_FALSE(FileExists(JoinPath(updateDir_, "version.dll")));

  // A file dropped beside a kept installer: the folder is made afresh.
  ASSERT_TRUE(WriteFileAtomic(JoinPath(updateDir_, "version.dll"), "planted"));
  ASSERT_TRUE(u.InstallUpdate(ctx_, "1.2.0", ""));
  EXPECT_FALSE(FileExists(JoinPath(updateDir_, "version.dll")));

  // Changed between the check and the start: refused, nothing runs.
  ::unlink(dir_.Path("args").c_str());
  between_ = [](const std::string& installer) {
    ASSERT_TRUE(WriteFileAtomic(installer, "#!/bin/sh\nexit 0\n", {.mode = 0700}));
  };
  Updater raced = Make();
  ASSERT_TRUE(raced.CheckForUpdates(ctx_));
  Status changed = raced.InstallUpdate(ctx_, "1.2.0", "");
  ASSERT_FALSE(changed);
  EXPECT_TRUE(Is(changed.error(), ErrInstallerChanged)) << changed.error().Message();
  EXPECT_EQ(Recorded("args"), "<none>");
  between_ = [](const std::string& installer) {
    std::FILE* f = std::fopen(installer.c_str(), "r+");  // the same file, written in place
    ASSERT_TRUE(f);
    std::fputs("#!/bin/sh\nexit 0\n#", f);
    std::fclose(f);
  };
  Updater inPlace = Make();
  ASSERT_TRUE(inPlace.CheckForUpdates(ctx_));
  EXPECT_TRUE(Is(inPlace.InstallUpdate(ctx_, "1.2.0", "").error(), ErrInstallerChanged));
  EXPECT_EQ(Recorded("args"), "<none>");
}

}  // namespace
}  // namespace brisel::uiapi

namespace brisel::uiapi {
namespace {

messages::Message Msg(std::string id, std::string from, std::string until, std::string older = "",
                      std::string fromVersion = "", std::string link = "") {
  messages::Message m;
  m.ID = std::move(id);
  m.Level = "info";
  m.Title = "t " + m.ID;
  m.From = std::move(from);
  m.Until = std::move(until);
  m.OlderThan = std::move(older);
  m.FromVersion = std::move(fromVersion);
  m.Link = std::move(link);
  return m;
}

TEST_F(UpdateTest, MakerMessagesShowingNow) {
  const std::vector<messages::Message> published = {
      Msg("today", "2026-12-01", "2026-12-15", "", "", "https://brisel.app/news"),
      Msg("tomorrow", "2026-12-16", "2026-12-31"),
      Msg("older", "", "2026-12-31", "1.0.2"),
      Msg("fromversion", "", "2026-12-31", "", "1.0.1"),
      Msg("today", "", "2026-12-31", "", "", "https://brisel.app/second"),  // the same id again
      Msg("nolink", "", "2026-12-31", "", "1.0.2"),
  };
  server_.Route("/messages.txt", 200, messages::testing::SignedFile(key_, published), "text/plain");
  // The engine's copy, fetched as the engine fetches it.
  auto fetched = messages::Fetch(ctx_, server_.Base() + "/messages.txt", key_.Public(), {dnstest::Certs().ca_file});
  ASSERT_TRUE(fetched) << fetched.error().Message();
  ASSERT_TRUE(WriteFileAtomic(JoinPath(lists_, "messages.txt"), fetched->Raw));

  auto updaterFor = [&](std::string version) {
    UpdaterOptions o;
    o.Version = std::move(version);
    o.ListsDir = lists_;
    o.MessagesKey = [this] { return Result<std::string>(key_.Public()); };
    o.Now = [] { return Time::UTC(2026, 12, 15, 23, 59); };
    return std::make_unique<Updater>(std::move(o));
  };
  auto shown = [&](std::string version) {
    std::vector<std::string> ids;
    for (const auto& m : updaterFor(std::move(version))->GetMessages()) ids.push_back(m.ID);
    return ids;
  };
  EXPECT_EQ(shown("1.0.1"), (std::vector<std::string>{"today", "older", "fromversion"}));
  EXPECT_EQ(shown("1.0.2"), (std::vector<std::string>{"today", "fromversion", "nolink"}));
  EXPECT_EQ(shown("dev"), (std::vector<std::string>{"today", "fromversion", "nolink"}))
      << "a development build hides olderThan and shows fromVersion";
  const auto kept = updaterFor("1.0.2");
  Updater& u = *kept;
  EXPECT_EQ(u.MessageLink("today").value(), "https://brisel.app/news") << "the first of an id wins";
  EXPECT_EQ(u.MessageLink("nolink").error().Message(), "no message \"nolink\" with a link is showing");
  EXPECT_EQ(u.MessageLink("tomorrow").error().Message(), "no message \"tomorrow\" with a link is showing");

  ASSERT_TRUE(WriteFileAtomic(JoinPath(lists_, "messages.txt"), messages::testing::SignedFile(feedsig::testing::TestKey(), published)));
  EXPECT_TRUE(shown("1.0.1").empty()) << "a bad signature shows nothing";
}

}  // namespace
}  // namespace brisel::uiapi
