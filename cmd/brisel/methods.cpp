// The method table's rows of the window and the shell, and the table
// itself: every row the page may call, gathered from the App's parts.
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "cmd/brisel/app.h"
#include "cmd/brisel/theme.h"
#include "internal/health/health.h"
#include "internal/layout/layout.h"

namespace brisel::ui {
namespace {

Result<Json> done(const Status& st) {
  if (!st) return Fail(st.error());
  return Json(nullptr);
}

Result<Json> pathOrError(Result<std::string> r) {
  if (!r) return Fail(r.error());
  return Json(*r);
}

struct WordArgs {
  std::string word;
  template <typename V>
  void visit(V& v) { v("word", word); }
};

struct KeyArgs {
  std::string key;
  template <typename V>
  void visit(V& v) { v("key", key); }
};

}  // namespace

void App::shellMethods(MethodTable& t) {
  t.Add({.name = "Version", .answer = "the version, as text"},
        [](const NoArgs&) -> Result<Json> { return Json(std::string(kVersion)); });
  t.Add({.name = "HasWebFilter", .answer = "true or false"}, [](const NoArgs&) -> Result<Json> { return Json(true); });
  t.Add({.name = "InitialView", .answer = "the screen to open first, as text"},
        [this](const NoArgs&) -> Result<Json> { return Json(InitialView()); });
  t.Add({.name = "Theme", .answer = "light, dark or system"}, [](const NoArgs&) -> Result<Json> {
    auto dir = UserDataDir();
    return Json(dir ? ReadTheme(layout::PathIn(*dir, layout::File::kTheme)) : std::string("system"));
  });
  t.Add({.name = "SetTheme", .changes = true, .answer = "nothing"},
        [this](const WordArgs& a) { return done(SetTheme(a.word)); });
  t.Add({.name = "TakeNotice", .changes = true, .answer = "the notice waiting, as text (empty when none)"},
        [this](const NoArgs&) -> Result<Json> { return Json(TakeNotice()); });
  t.Add({.name = "OpenWebPage", .changes = true, .answer = "nothing"},
        [this](const KeyArgs& a) { return done(OpenWebPage(a.key)); });
  t.Add({.name = "RemoteTools", .answer = "the remote-access tools found"},
        [](const NoArgs&) { return health::RemoteTools(); });
  t.Add({.name = "BrowseForExecutable", .answer = "the path chosen (empty when cancelled)"},
        [this](const NoArgs&) { return pathOrError(BrowseFor(Browse::kExecutable)); });
  t.Add({.name = "BrowseForFolder", .answer = "the path chosen (empty when cancelled)"},
        [this](const NoArgs&) { return pathOrError(BrowseFor(Browse::kFolder)); });
  t.Add({.name = "BrowseForFile", .answer = "the path chosen (empty when cancelled)"},
        [this](const NoArgs&) { return pathOrError(BrowseFor(Browse::kFile)); });
}

MethodTable App::Table() {
  MethodTable t;
  shellMethods(t);
  if (api_) apiMethods(t);
  if (api_) usageMethods(t);
  updateMethods(t);
  return t;
}

Result<uishell::Methods> App::Methods() {
  auto m = Table().Bind();
  if (m) afterSaves(*m);
  return m;
}

}  // namespace brisel::ui
