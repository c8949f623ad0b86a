// Errors as values. An Error carries a message for people, an optional
// wrapped cause (printed as "doing x: cause"), an optional kind for identity
// tests (Is) and an optional typed detail for callers that need the fields of
// a refusal (As). Result<T> and Status carry them through std::expected.
// Thread safety: an Error is an immutable value; copies are safe to share.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace brisel {

// An error kind is compared by address: declare one per sentinel, e.g.
//   inline constexpr ErrorKind ErrNoSnapshot{"no snapshot"};
struct ErrorKind {
  const char* text;
};

class Error {
 public:
  // A plain error with this message.
  explicit Error(std::string message);
  // An error of a kind; its message is the kind's text unless one is given.
  explicit Error(const ErrorKind& kind);
  Error(const ErrorKind& kind, std::string message);

  // The whole message, causes included ("reading x: opening y: not found").
  const std::string& Message() const { return state_->message; }
  const char* what() const { return state_->message.c_str(); }
  // The wrapped cause, or null.
  const Error* Cause() const { return state_->cause.get(); }
  const ErrorKind* Kind() const { return state_->kind; }
  // The errors joined into this one (Join), empty otherwise.
  const std::vector<Error>& Joined() const { return state_->joined; }

  // Returns a copy of this error that also carries a typed detail, found
  // again with As<T>.
  template <class T>
  Error WithDetail(T detail) const {
    Error e = *this;
    auto s = std::make_shared<State>(*state_);
    s->detail = std::move(detail);
    e.state_ = std::move(s);
    return e;
  }
  const std::any& Detail() const { return state_->detail; }

  // Wraps cause: the message is "<context>: <cause>" and Is/As see through.
  static Error Wrap(std::string_view context, const Error& cause);
  // Several independent failures as one; the messages are joined by new
  // lines. Joining nothing is not allowed (check before calling).
  static Error Join(std::vector<Error> errs);

 private:
  struct State {
    std::string message;
    std::shared_ptr<const Error> cause;
    const ErrorKind* kind = nullptr;
    std::vector<Error> joined;
    std::any detail;
  };
  std::shared_ptr<const State> state_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline Status Ok() { return {}; }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Errorf formats with fmt syntax ("{}"). Use Quote for a name in double quotes
// with escapes. Comments that quote error texts write such a name {:?} (fmt's
// form), any other value {} and a wrapped cause <cause>.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wrapf: "<formatted context>: <cause>".
template <class... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)...), cause);
}

// Whether err, its causes or the errors joined into it are of this kind.
bool Is(const Error& err, const ErrorKind& kind);

// The first detail of type T in err, its causes or the joined errors.
template <class T>
const T* As(const Error& err) {
  if (const T* d = std::any_cast<T>(&err.Detail())) return d;
  if (err.Cause()) {
    if (const T* d = As<T>(*err.Cause())) return d;
  }
  for (const Error& j : err.Joined()) {
    if (const T* d = As<T>(j)) return d;
  }
  return nullptr;
}

// Joins the errors that are present; none gives Ok.
Status JoinStatus(std::vector<Error> errs);

}  // namespace brisel

template <>
struct fmt::formatter<brisel::Error> : fmt::formatter<std::string_view> {
  auto format(const brisel::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};
