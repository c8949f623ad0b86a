// The bound methods of first-run setup: the questions, applying the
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

// The texts of a list, others dropped.
std::vector<std::string> texts(const Json& j) {
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (const Json& v : j) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

uiapi::SetupAnswers answersArg(const Json& args) {
  uiapi::SetupAnswers a;
  if (args.empty() || !args[0].is_object()) return a;
  const Json& j = args[0];
  a.Goals = texts(j.value("goals", Json()));
  a.Remote = texts(j.value("remote", Json()));
  if (auto w = j.find("who"); w != j.end() && w->is_string()) a.Who = w->get<std::string>();
  if (auto u = j.find("undo"); u != j.end() && u->is_string()) a.Undo = u->get<std::string>();
  return a;
}

}  // namespace

void App::setupMethods(uishell::Methods& m) {
  const uiapi::API& api = *api_;
  m["Setup"] = [&api](const Json&) -> Result<Json> { return ToJSON(api.GetSetup()); };
  m["ApplySetup"] = [&api](const Json& args) -> Result<Json> {
    uiapi::SetupResult out;
    Status st = api.ApplySetup(answersArg(args), textArg(args, 1), &out);
    SaveResult r;
    r.restartRequired = out.RestartRequired;
    Json answer = ToJSON(Finish(st, std::move(r)));
    answer["changes"] = out.Changes;
    return answer;
  };
  m["SkipSetup"] = [&api](const Json& args) -> Result<Json> {
    return ToJSON(Finish(api.SkipSetup(textArg(args, 0)), SaveResult{}));
  };
}

}  // namespace brisel::ui
