#include "internal/netsh/netsh.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/platform/sysprog.h"
#include "internal/platform/winerror.h"
#include "internal/sysexe/sysexe.h"

namespace brisel::netsh {
namespace {

// "<cause>: <text>", still recognisable as the cause: it keeps the first
// error kind of the cause's chain and its Windows error code.
Error withOutput(const Error& cause, std::string_view text) {
  std::string msg = cause.Message() + ": " + std::string(text);
  const ErrorKind* kind = nullptr;
  for (const Error* e = &cause; e != nullptr && kind == nullptr; e = e->Cause()) kind = e->Kind();
  Error out = kind ? Error(*kind, std::move(msg)) : Error(std::move(msg));
  if (const auto* w = As<platform::WinError>(cause)) out = out.WithDetail(*w);
  return out;
}

}  // namespace

Status Output(const Context& ctx, const std::vector<std::string>& args, std::string* output) {
  Context limited = Context::WithTimeout(ctx, kTimeLimit);
  std::string out;
  auto run = platform::RunProgram(limited, sysexe::Path("netsh"), args, &out);
  limited.Cancel();
  if (output) *output = out;
  if (!run) return Fail(run.error());
  if (run->exit_code != 0) return Fail(Errorf("exit status {}", run->exit_code));
  return Ok();
}

Status Run(const Context& ctx, const std::vector<std::string>& args) {
  std::string out;
  Status st = Output(ctx, args, &out);
  if (!st) return Fail(withOutput(st.error(), TrimSpace(out)));
  return Ok();
}

Status DeleteRule(const Context& ctx, std::string_view name) {
  std::string out;
  Status st = Output(ctx, {"advfirewall", "firewall", "delete", "rule", "name=" + std::string(name)}, &out);
  if (st) return Ok();
  if (ToLower(out).find("no rules match") != std::string::npos) return Ok();
  return Fail(withOutput(Wrapf(st.error(), "deleting rule {}", Quote(name)), TrimSpace(out)));
}

Result<std::vector<std::string>> RuleNames(const Context& ctx, std::string_view prefix) {
  std::string out;
  Status st = Output(ctx, {"advfirewall", "firewall", "show", "rule", "name=all", "dir=out"}, &out);
  if (!st) return Fail(Wrapf(st.error(), "listing firewall rules"));
  return ParseRuleNames(out, prefix);
}

std::vector<std::string> ParseRuleNames(std::string_view listing, std::string_view prefix) {
  std::vector<std::string> names;
  for (const std::string& line : Split(listing, "\n")) {
    size_t at = prefix.empty() ? std::string::npos : line.find(prefix);
    if (at == std::string::npos) continue;
    std::string name(TrimSpace(std::string_view(line).substr(at)));
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace brisel::netsh
