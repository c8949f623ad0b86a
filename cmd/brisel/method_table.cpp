// Binding the method table to the window shell, and running a slow method
// under its time limit.
#include "cmd/brisel/method_table.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "internal/base/time.h"

namespace brisel::ui {

Result<Json> RunRow(const MethodRow& row, const Json& args) {
  if (row.spec.limit <= Duration(0)) return row.run(Context::Background(), args);
  // The handler runs on the calling thread and ends when its context does,
  // so nothing it started outlives the call.
  const Context ctx = Context::WithTimeout(Context::Background(), row.spec.limit);
  Result<Json> r = row.run(ctx, args);
  if (r) return r;
  // A failure once the time is up is the time running out, whichever part
  // noticed first: the context's own timer, or a transfer whose time-out
  // was set to the same deadline and fired before the timer did.
  const Status done = ctx.Err();
  const bool late = !Time::Now().Before(ctx.Deadline());
  if (late || (!done && Is(done.error(), ErrDeadlineExceeded)))
    return Fail(Errorf("{} took longer than {}", row.spec.name, row.spec.limit.String()));
  return r;
}

Result<uishell::Methods> MethodTable::Bind() const {
  uishell::Methods m;
  for (const MethodRow& row : rows_) {
    auto shared = std::make_shared<const MethodRow>(row);
    auto [it, added] = m.emplace(row.spec.name, [shared](const Json& args) { return RunRow(*shared, args); });
    if (!added) return Fail(Errorf("the method {} is in the table twice", row.spec.name));
  }
  return m;
}

namespace {

constexpr std::string_view kDocumentHead = R"(# The methods the page calls

Generated from the interface's method table; a test of `cmd/brisel` fails
when this file and the table differ, and writes the table's version to
`build/methods.md` to copy here.

The page calls a method with `POST /api/call` and the body
`{"method": name, "args": {field: value, ...}}`: one object of named fields
(`{}` or none for a method without arguments). A field left out, sent as
null, of the wrong kind, or not one the method takes is refused with a
sentence naming it, such as "the call to Pause was sent without minutes".
A whole number is read exactly or refused: one past the signed 64-bit
range, or a double past 9e15 where doubles stop being exact, is refused as
too large, never wrapped or rounded into another number. The answer is `{"result": value}` or `{"error": sentence}`. On the page,
`frontend/api.js` has a function for every method.

The page's first calls, made while it trades its launch code for the token,
go together as `POST /api/calls` with an array of such bodies; each answer
comes back as its own line `{"i": index, "result"|"error": ...}` as soon as
it is done. The reads its first module makes travel in the trade itself,
`POST /api/launch` with `{"code": ..., "calls": [...]}`: the answer's first
line is `{"token": ...}`, and each call's line follows in the same way.

A method with a time limit may be slow: its work is cancelled at the limit
and the call answers "<method> took longer than <limit>".

The program speaks to the page unasked through events, each a line
`{"event": name, "data": ...}` of `POST /api/events`: `hard-moment` and
`focus` with no data, `pause` with the minutes of a pause from the tray
that needs the password or the partner's code (a whole number), and
`window` with `{"op": ...}`.

| method | arguments | answer | changes | time limit |
|---|---|---|---|---|
)";

std::string argumentsCell(const std::vector<FieldDoc>& fields) {
  if (fields.empty()) return "none";
  std::string out;
  for (const FieldDoc& f : fields) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}` {}{}", f.name, f.kind, f.optional ? " (may be left out)" : "");
  }
  return out;
}

}  // namespace

std::string MethodsDocument(const MethodTable& table) {
  std::vector<const MethodRow*> rows;
  for (const MethodRow& row : table.Rows()) rows.push_back(&row);
  std::sort(rows.begin(), rows.end(), [](const MethodRow* a, const MethodRow* b) { return a->spec.name < b->spec.name; });
  std::string out(kDocumentHead);
  for (const MethodRow* row : rows) {
    const MethodSpec& s = row->spec;
    out += fmt::format("| `{}` | {} | {} | {} | {} |\n", s.name, argumentsCell(row->fields), s.answer,
                       s.changes ? "yes" : "no", s.limit > Duration(0) ? s.limit.String() : "");
  }
  return out;
}

}  // namespace brisel::ui
