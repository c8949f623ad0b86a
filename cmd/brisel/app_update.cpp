// The method table's rows of the maker's feeds: the new version's state, the
// download's progress, a check on request and the install, whose outcome
// the page acts on; the messages showing and their links.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "internal/base/log.h"
#include "internal/feedsig/fetch.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/platform/interface_window.h"
#include "internal/release/installer.h"
#include "internal/release/release.h"

namespace brisel::ui {

namespace {

// The sentence the page shows for an install that failed otherwise than by
// a declined prompt or a password.
std::string installSentence(const Error& e) {
  static const std::pair<const ErrorKind*, const char*> kSentences[] = {
      {&release::ErrInstallerMismatch,
       "The file downloaded is not the installer this version was announced with, so it was not run."},
      {&release::ErrNoVersion, "No new version of Brisel is known, so there is nothing to install."},
      {&uiapi::ErrNotNewest, "A newer version has been announced since. Check for updates again."},
      {&uiapi::ErrUpdateBusy, "The update is already being downloaded."},
      {&uiapi::ErrWebsiteOnly, "This version can only be downloaded from the website."},
      {&release::ErrInstallerDownload, "The download did not finish. Check that this computer is online, and try again."},
  };
  for (const auto& [kind, sentence] : kSentences)
    if (Is(e, *kind)) return sentence;
  return "The update could not be installed: " + e.Message() + ".";
}

Result<uiapi::Updater*> need(uiapi::Updater* u) {
  if (!u) return Fail(Error("updates are not available in this window"));
  return u;
}

struct InstallArgs {
  std::string version, password;
  template <typename V>
  void visit(V& v) { v("version", version); v("password", password); }
};

struct MessageArgs {
  std::string id;
  template <typename V>
  void visit(V& v) { v("id", id); }
};

}  // namespace

void to_json(Json& j, const InstallAnswer& a) {
  j = Json{{"installed", a.installed},
           {"declined", a.declined},
           {"wrongPassword", a.wrongPassword},
           {"needsPassword", a.needsPassword}};
  if (!a.error.empty()) j["error"] = a.error;
}

InstallAnswer InstallOutcome(const Status& st, const std::string& version) {
  InstallAnswer r;
  if (st) {
    log::Info("update installed", {{"version", version}});
    r.installed = true;
  } else if (Is(st.error(), uiapi::ErrPromptDeclined)) {
    r.declined = true;
  } else if (Is(st.error(), guard::ErrIncorrectPassword)) {
    r.wrongPassword = true;
  } else if (Is(st.error(), partner::ErrNoPassword)) {
    r.needsPassword = true;
  } else {
    log::Warn("could not install the update", {{"version", version}, {"err", st.error()}});
    r.error = installSentence(st.error());
  }
  return r;
}

void App::updateMethods(MethodTable& t) {
  t.Add({.name = "GetUpdate", .answer = "the new version's state"}, [this](const NoArgs&) -> Result<uiapi::UpdateInfo> {
    auto u = need(updater_.load());
    if (!u) return Fail(u.error());
    return (*u)->GetUpdate();
  });
  t.Add({.name = "UpdateDownload", .answer = "the download's progress"}, [this](const NoArgs&) -> Result<uiapi::UpdateDownload> {
    auto u = need(updater_.load());
    if (!u) return Fail(u.error());
    return (*u)->GetUpdateDownload();
  });
  // A check asks the maker's server, which may not answer: it takes no
  // longer than one fetch of the release note may.
  t.Add({.name = "CheckForUpdates", .limit = feedsig::kFetchTimeout, .answer = "the new version's state"},
        [this](const Context& ctx, const NoArgs&) -> Result<uiapi::UpdateInfo> {
    auto u = need(updater_.load());
    if (!u) return Fail(u.error());
    auto info = (*u)->CheckForUpdates(ctx);
    if (!info) {
      log::Warn("could not check for a new version", {{"err", info.error()}});
      return Fail(info.error());
    }
    return *info;
  });
  t.Add({.name = "InstallUpdate", .changes = true, .answer = "how the install ended"},
        [this](const InstallArgs& args) -> Result<InstallAnswer> {
    auto u = need(updater_.load());
    if (!u) return Fail(u.error());
    const std::string& version = args.version;
    log::Info("installing an update", {{"version", version}, {"running", std::string(kVersion)}});
    return InstallOutcome((*u)->InstallUpdate(Context::Background(), version, args.password), version);
  });
  t.Add({.name = "Messages", .answer = "the maker's messages showing"}, [this](const NoArgs&) {
    uiapi::Updater* u = updater_.load();
    return u ? u->GetMessages() : std::vector<messages::Message>{};
  });
  // Only a showing message's own link is opened: the page names the
  // message, never an address.
  t.Add({.name = "OpenMessageLink", .changes = true, .answer = "nothing"}, [this](const MessageArgs& args) -> Result<Json> {
    auto u = need(updater_.load());
    if (!u) return Fail(u.error());
    auto link = (*u)->MessageLink(args.id);
    if (!link) return Fail(link.error());
    if (!window()) return Fail(Error("the window has not finished starting"));
    if (Status st = platform::OpenInBrowser(*link); !st) return Fail(st.error());
    return Json(nullptr);
  });
}

}  // namespace brisel::ui
