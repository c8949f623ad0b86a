// The method table's rows of first-run setup: the questions, applying the
// answers and skipping. Both changes go through the API's one road, which
// runs the elevated save itself when the settings need administrator
// rights; applying keeps its sentences whichever road saved them.
#include <nlohmann/json.hpp>

#include "cmd/brisel/app.h"
#include "cmd/brisel/save_result.h"
#include "internal/uiapi/setup.h"

namespace brisel::ui {
namespace {

// The answers to the three questions: goals and remote are lists of
// texts, who and undo texts; a part not sent is left unanswered.
uiapi::SetupAnswers answersOf(const Json& j) {
  uiapi::SetupAnswers a;
  std::vector<std::string> list;
  if (auto g = j.find("goals"); g != j.end() && ReadField(*g, list)) a.Goals = list;
  if (auto r = j.find("remote"); r != j.end() && ReadField(*r, list)) a.Remote = list;
  if (auto w = j.find("who"); w != j.end() && w->is_string()) a.Who = w->get<std::string>();
  if (auto u = j.find("undo"); u != j.end() && u->is_string()) a.Undo = u->get<std::string>();
  return a;
}

struct ApplyArgs {
  Json answers;
  std::string password;
  template <typename V>
  void visit(V& v) { v("answers", answers); v("password", password); }
};

}  // namespace

void App::setupMethods(MethodTable& t) {
  const uiapi::API& api = *api_;
  t.Add({.name = "Setup", .answer = "whether setup is needed and its questions"},
        [&api](const NoArgs&) { return api.GetSetup(); });
  t.Add({.name = "ApplySetup", .changes = true, .answer = "a save result with the changes made, in words"},
        [&api](const ApplyArgs& args) {
    uiapi::SetupResult out;
    Status st = api.ApplySetup(answersOf(args.answers), args.password, &out);
    SaveResult r;
    r.restartRequired = out.RestartRequired;
    return SetupApplied{Finish(st, std::move(r)), std::move(out.Changes)};
  });
  t.Add({.name = "SkipSetup", .changes = true, .answer = "a save result"}, [&api](const PasswordArgs& args) {
    return Finish(api.SkipSetup(args.password), SaveResult{});
  });
}

}  // namespace brisel::ui
