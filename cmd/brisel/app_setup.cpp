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

Json ToJSON(const uiapi::SetupQuestion& q) {
  Json answers = Json::array();
  for (const uiapi::SetupAnswer& a : q.Answers) {
    Json j{{"value", a.Value}, {"label", a.Label}};
    if (!a.Note.empty()) j["note"] = a.Note;
    answers.push_back(std::move(j));
  }
  Json j{{"key", q.Key}, {"question", q.Question}};
  if (!q.Note.empty()) j["note"] = q.Note;
  j["answers"] = std::move(answers);
  if (q.Multi) j["multi"] = true;
  if (!q.Default.empty()) j["default"] = q.Default;
  if (!q.Defaults.empty()) j["defaults"] = q.Defaults;
  return j;
}

Json ToJSON(const uiapi::Setup& s) {
  Json questions = Json::array();
  for (const uiapi::SetupQuestion& q : s.Questions) questions.push_back(ToJSON(q));
  return Json{{"needed", s.Needed}, {"questions", std::move(questions)}};
}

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
        [&api](const NoArgs&) -> Result<Json> { return ToJSON(api.GetSetup()); });
  t.Add({.name = "ApplySetup", .changes = true, .answer = "a save result with the changes made, in words"},
        [&api](const ApplyArgs& args) -> Result<Json> {
    uiapi::SetupResult out;
    Status st = api.ApplySetup(answersOf(args.answers), args.password, &out);
    SaveResult r;
    r.restartRequired = out.RestartRequired;
    Json answer = ToJSON(Finish(st, std::move(r)));
    answer["changes"] = out.Changes;
    return answer;
  });
  t.Add({.name = "SkipSetup", .changes = true, .answer = "a save result"}, [&api](const PasswordArgs& args) {
    return ToJSON(Finish(api.SkipSetup(args.password), SaveResult{}));
  });
}

}  // namespace brisel::ui
