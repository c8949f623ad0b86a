// The page's JSON records of first-run setup: its questions and answers.
#include <nlohmann/json.hpp>

#include "internal/uiapi/setup.h"

namespace brisel::uiapi {

void to_json(Json& j, const SetupAnswer& a) {
  j = Json{{"value", a.Value}, {"label", a.Label}};
  if (!a.Note.empty()) j["note"] = a.Note;
}

void to_json(Json& j, const SetupQuestion& q) {
  j = Json{{"key", q.Key}, {"question", q.Question}};
  if (!q.Note.empty()) j["note"] = q.Note;
  j["answers"] = Json(q.Answers);
  if (q.Multi) j["multi"] = true;
  if (!q.Default.empty()) j["default"] = q.Default;
  if (!q.Defaults.empty()) j["defaults"] = q.Defaults;
}

void to_json(Json& j, const Setup& s) { j = Json{{"needed", s.Needed}, {"questions", Json(s.Questions)}}; }

}  // namespace brisel::uiapi
