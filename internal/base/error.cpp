#include "internal/base/error.h"

namespace brisel {

Error::Error(std::string message) {
  auto s = std::make_shared<State>();
  s->message = std::move(message);
  state_ = std::move(s);
}

Error::Error(const ErrorKind& kind) : Error(kind, kind.text) {}

Error::Error(const ErrorKind& kind, std::string message) {
  auto s = std::make_shared<State>();
  s->message = std::move(message);
  s->kind = &kind;
  state_ = std::move(s);
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  Error e{std::string(context) + ": " + cause.Message()};
  auto s = std::make_shared<State>(*e.state_);
  s->cause = std::make_shared<const Error>(cause);
  e.state_ = std::move(s);
  return e;
}

Error Error::Join(std::vector<Error> errs) {
  if (errs.size() == 1) return errs.front();
  std::string msg;
  for (const Error& e : errs) {
    if (!msg.empty()) msg += '\n';
    msg += e.Message();
  }
  Error e{std::move(msg)};
  auto s = std::make_shared<State>(*e.state_);
  s->joined = std::move(errs);
  e.state_ = std::move(s);
  return e;
}

bool Is(const Error& err, const ErrorKind& kind) {
  if (err.Kind() == &kind) return true;
  if (err.Cause() && Is(*err.Cause(), kind)) return true;
  for (const Error& j : err.Joined()) {
    if (Is(j, kind)) return true;
  }
  return false;
}

Status JoinStatus(std::vector<Error> errs) {
  if (errs.empty()) return Ok();
  return Fail(Error::Join(std::move(errs)));
}

}  // namespace brisel
