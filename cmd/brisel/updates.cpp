#include "cmd/brisel/updates.h"

#include "cmd/brisel/app.h"
#include "internal/base/file.h"
#include "internal/feedsig/feedsig.h"
#include "internal/lists/fetcher.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/platform/folders.h"

namespace brisel::ui {

uiapi::UpdaterOptions UpdaterOptionsFor(const uiapi::API& api) {
  uiapi::UpdaterOptions o;
  o.Version = std::string(kVersion);
  o.NoteURLs = {std::string(kReleaseNoteURL)};
  o.Origin = std::string(kDownloadOrigin);
  o.Key = [] { return release::builtinVerifier(); };
  o.MessagesKey = [] { return feedsig::builtinVerifier(); };
  // The engine's feed copies: the machine's lists folder where the service
  // keeps them, else this user's lists cache.
  o.ListsDir = layoutdirs::ReaderListsDir();
  auto temp = platform::KnownFolderPath(platform::KnownFolder::kTemp);
  o.Dir = JoinPath(temp ? *temp : "/tmp", "Brisel-update");
  o.Protected = [&api] {
    auto c = api.Enforced();
    return c && (!c->Protection.PasswordHash.empty() || !c->Protection.Partner.Key.empty());
  };
  return o;
}

std::thread CleanDownloadsLater(const Context& ctx, uiapi::Updater& updater, Duration after) {
  return std::thread([ctx, &updater, after] {
    if (ctx.Wait(after)) updater.CleanUpdateDownloads();
  });
}

}  // namespace brisel::ui
