#include "cmd/brisel/theme.h"

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/layout/layout.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"

namespace brisel::ui {

Result<std::string> UserDataDir() {
  auto local = platform::KnownFolderPath(platform::KnownFolder::kLocalAppData, "Brisel");
  if (!local) return Fail(Wrapf(local.error(), "locating the local application data directory"));
  std::string dir = *local;
  if (Status st = MakeDirs(dir); !st) return Fail(Wrapf(st.error(), "locating the local application data directory"));
  return dir;
}

std::string ReadTheme(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return "system";
  const std::string word(TrimSpace(*text));
  return word == "dark" || word == "light" ? word : "system";
}

Status WriteTheme(const std::string& word) {
  if (word != "dark" && word != "light" && word != "system")
    return Fail(Errorf("there is no {} theme: it is system, light or dark", Quote(word)));
  auto dir = UserDataDir();
  if (!dir) return Fail(dir.error());
  if (Status st = WriteFileAtomic(layout::PathIn(*dir, layout::File::kTheme), word + "\n", {.mode = 0644}); !st)
    return Fail(Wrapf(st.error(), "keeping the theme"));
  return Ok();
}

Look LookOf(const std::string& word, bool appsUseLight) {
  if (word == "dark") return {kDarkBackground, "dark"};
  if (word == "light") return {kLightBackground, "light"};
  return {appsUseLight ? kLightBackground : kDarkBackground, "system"};
}

bool AppsUseLightTheme() {
  auto key = platform::OpenKey(platform::RegRoot::kCurrentUser,
                               "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                               platform::key_access::kRead);
  if (!key) return true;
  auto v = key->GetDword("AppsUseLightTheme");
  return !v || *v != 0;
}

}  // namespace brisel::ui
