// The one table of the methods the page calls: each method's name, whether
// it changes anything, whether it may be slow (and how long it may take),
// what it answers, its argument fields and its handler. A handler takes its
// own argument struct (see method_args.h), read from the call's one JSON
// object in one place, and answers a value whose own JSON form (to_json
// beside its type) is the result; a slow one takes a context too, cancelled when its
// time is up, and the call waits for the handler to honour it: no thread is
// left running past the call. Bind gives the window shell's map and fails
// when a name was added twice.
// Thread safety: building a table is confined to one thread; a bound map's
// methods are safe for concurrent use when their handlers are.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "cmd/brisel/method_args.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/uishell/shell.h"

namespace brisel::ui {

struct MethodSpec {
  std::string name;
  // Whether a call changes anything (the settings, the engine's state, a
  // file, another program); false for a read.
  bool changes = false;
  // Non-zero for a method that may be slow: its context ends after this
  // long, and the call then answers that it took too long.
  Duration limit{};
  // What it answers, in a few words.
  std::string answer{};
};

struct MethodRow {
  MethodSpec spec;
  std::vector<FieldDoc> fields;
  std::function<Result<Json>(const Context&, const Json&)> run;
};

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// A handler's answer as the page's JSON: a value (or a Result of one) in
// its type's own JSON form, found beside the type as to_json.
template <typename T>
Result<Json> ToAnswer(T&& answer) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, Result<Json>>) {
    return std::forward<T>(answer);
  } else if constexpr (IsResult<D>::value) {
    if (!answer) return Fail(answer.error());
    return Json(*answer);
  } else {
    return Json(std::forward<T>(answer));
  }
}

template <typename F>
struct HandlerOf : HandlerOf<decltype(&F::operator())> {};
template <typename C, typename R, typename A>
struct HandlerOf<R (C::*)(const A&) const> {
  using Args = A;
  static constexpr bool kTakesContext = false;
};
template <typename C, typename R, typename A>
struct HandlerOf<R (C::*)(const Context&, const A&) const> {
  using Args = A;
  static constexpr bool kTakesContext = true;
};

class MethodTable {
 public:
  template <typename F>
  void Add(MethodSpec spec, F handler) {
    using H = HandlerOf<F>;
    using Args = typename H::Args;
    MethodRow row{spec, DescribeArgs<Args>(), nullptr};
    row.run = [name = spec.name, handler = std::move(handler)](const Context& ctx, const Json& j) -> Result<Json> {
      auto args = DecodeArgs<Args>(name, j);
      if (!args) return Fail(args.error());
      if constexpr (H::kTakesContext) return ToAnswer(handler(ctx, *args));
      else return ToAnswer(handler(*args));
    };
    rows_.push_back(std::move(row));
  }

  // The window shell's map of every row; fails naming the first method
  // added twice.
  [[nodiscard]] Result<uishell::Methods> Bind() const;
  const std::vector<MethodRow>& Rows() const { return rows_; }

 private:
  std::vector<MethodRow> rows_;
};

// The document listing every row by name: its arguments, its answer,
// whether it changes anything and its time limit (docs/methods.md).
std::string MethodsDocument(const MethodTable& table);

// Runs a row as a call: a slow method under a context ended at its limit,
// refused with "<name> took longer than <limit>" when it ran out of time.
Result<Json> RunRow(const MethodRow& row, const Json& args);

}  // namespace brisel::ui
