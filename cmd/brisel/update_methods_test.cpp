// The page's answer to an install, by the error the install gave: the
// three the page asks again for, and a sentence for each of the others.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/release/installer.h"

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
  auto m = app.Methods();
  auto r = m["GetUpdate"](Json::array());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "updates are not available in this window");
}

}  // namespace
}  // namespace brisel::ui
