// The page's answer to an install, by the error the install gave: the
// three the page asks again for, and a sentence for each of the others.
#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/base/file.h"
#include "internal/feedsig/test_key.h"
#include "internal/platform/sim_testing.h"
#include "internal/release/installer.h"
#include "internal/release/release.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

TEST(InstallOutcome, ByError) {
  struct Case {
    std::string name;
    Status st;
    std::string flag;  // the flag set, or "error"
    std::string sentence;
  };
  const Case cases[] = {
      {"installed", Ok(), "installed", ""},
      {"declined", Fail(Error(uiapi::ErrPromptDeclined)), "declined", ""},
      {"exit 3", Fail(Error(guard::ErrIncorrectPassword)), "wrongPassword", ""},
      {"exit 5", Fail(Error(partner::ErrNoPassword)), "needsPassword", ""},
      {"mismatch", Fail(Error(release::ErrInstallerMismatch)), "error",
       "The file downloaded is not the installer this version was announced with, so it was not run."},
      {"no release known", Fail(Error(release::ErrNoVersion)), "error",
       "No new version of Brisel is known, so there is nothing to install."},
      {"not newest", Fail(Error(uiapi::ErrNotNewest)), "error",
       "A newer version has been announced since. Check for updates again."},
      {"busy", Fail(Error(uiapi::ErrUpdateBusy)), "error", "The update is already being downloaded."},
      {"website", Fail(Error(uiapi::ErrWebsiteOnly)), "error", "This version can only be downloaded from the website."},
      {"download", Fail(Error(release::ErrInstallerDownload, "the installer could not be downloaded: 404 Not Found")),
       "error", "The download did not finish. Check that this computer is online, and try again."},
      {"wrapped", Fail(Wrapf(Error(uiapi::ErrUpdateBusy), "installing")), "error",
       "The update is already being downloaded."},
      {"other", Fail(Error("the installer stopped with exit code 7")), "error",
       "The update could not be installed: the installer stopped with exit code 7."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json r = InstallOutcome(c.st, "1.2.0");
    for (const char* f : {"installed", "declined", "wrongPassword", "needsPassword"}) EXPECT_EQ(r[f], c.flag == f) << f;
    EXPECT_EQ(r.value("error", ""), c.sentence);
  }
}

TEST(UpdateMethods, WithoutAnUpdater) {
  App app("");
  auto m = app.Methods().value();
  auto r = m["GetUpdate"](Json::array());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "updates are not available in this window");
}

// The window's install with no release known, as the page asks for it:
// the answer says there is nothing to install, not that a newer version
// was announced.
TEST(UpdateMethods, InstallWithNoReleaseKnown) {
  platform::ScopedMachine machine;
  testsupport::TempDir dir;
  uiapi::UpdaterOptions o;
  o.Version = std::string(kVersion);
  o.ListsDir = dir.Dir();
  uiapi::Updater updater(std::move(o));
  App app("");
  app.SetUpdater(&updater);
  auto methods = app.Methods().value();
  const Json r = methods["InstallUpdate"](Json{{"version", "9.9.9"}, {"password", ""}}).value();
  EXPECT_FALSE(r["installed"]);
  EXPECT_EQ(r.value("error", ""), "No new version of Brisel is known, so there is nothing to install.") << r;
}

TEST(UpdateMethods, MessagesAndTheirLinks) {
  platform::ScopedMachine machine;
  testsupport::TempDir dir;
  feedsig::testing::TestKey key;
  messages::Message m;
  m.ID = "news";
  m.Level = "urgent";
  m.Title = "News";
  m.Until = "9999-12-31";
  m.Link = "https://brisel.app/news";
  const std::string body = R"({"published":"2026-12-14T10:00:00Z","messages":[)" + messages::ToJSON(m) + "]}";
  ASSERT_TRUE(WriteFileAtomic(dir.Path("messages.txt"),
                              std::string(messages::kHeader) + "\n" +
                                  key.SignLine(std::string(messages::kHeader) + "\n" + body) + "\n" + body));
  uiapi::UpdaterOptions o;
  o.Version = std::string(kVersion);
  o.ListsDir = dir.Dir();
  o.MessagesKey = [&key] { return Result<std::string>(key.Public()); };
  uiapi::Updater updater(std::move(o));
  App app("");
  app.SetUpdater(&updater);
  auto methods = app.Methods().value();
  const Json shown = methods["Messages"](Json::array()).value();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["id"], "news");
  EXPECT_EQ(methods["OpenMessageLink"](Json{{"id", "other"}}).error().Message(),
            "no message \"other\" with a link is showing");
  EXPECT_EQ(methods["OpenMessageLink"](Json{{"id", "news"}}).error().Message(),
            "the window has not finished starting");
}

// A listener on 127.0.0.1 that never accepts: the system completes each
// connection and keeps the request unread, so no answer ever comes.
struct SilentNoteServer {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  uint16_t port = 0;
  SilentNoteServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port = ntohs(addr.sin_port);
  }
};

// A check for a new version is a slow method: against a server that never
// answers, its fetch is cancelled when its time is up and the call says
// so, instead of the window waiting for the fetch's own time-out.
TEST(UpdateMethods, ACheckOfAServerThatNeverAnswersEndsAtItsLimit) {
  platform::ScopedMachine machine;
  testsupport::TempDir dir;
  feedsig::testing::TestKey key;
  SilentNoteServer silent;
  ASSERT_NE(silent.port, 0);
  uiapi::UpdaterOptions o;
  o.Version = std::string(kVersion);
  o.ListsDir = dir.Dir();
  o.NoteURLs = {fmt::format("http://127.0.0.1:{}/latest.txt", silent.port)};
  o.Key = [&key] { return Result<std::string>(key.Public()); };
  uiapi::Updater updater(std::move(o));
  App app("");
  app.SetUpdater(&updater);
  const MethodTable table = app.Table();
  const auto it = std::find_if(table.Rows().begin(), table.Rows().end(),
                               [](const MethodRow& r) { return r.spec.name == "CheckForUpdates"; });
  ASSERT_NE(it, table.Rows().end());
  MethodRow row = *it;
  ASSERT_GT(row.spec.limit, Duration(0)) << "a check for updates is not declared slow";
  // The same handler under a shorter limit, so the test need not wait the
  // whole of the real one.
  row.spec.limit = Millisecond * 300;
  auto r = RunRow(row, Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "CheckForUpdates took longer than 300ms");
}

}  // namespace
}  // namespace brisel::ui
