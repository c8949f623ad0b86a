#include "internal/apprules/apprules.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace brisel::apprules {
namespace {

constexpr std::array<std::string_view, 21> kNeverBlock = {
    "csrss.exe",         "dwm.exe",
    "explorer.exe",      "fontdrvhost.exe",
    "lsass.exe",         "services.exe",
    "sihost.exe",        "smss.exe",
    "svchost.exe",       "system",
    "taskhostw.exe",     "wininit.exe",
    "winlogon.exe",      "ctfmon.exe",
    "runtimebroker.exe", "startmenuexperiencehost.exe",
    "shellexperiencehost.exe", "searchhost.exe",
    "textinputhost.exe", "userinit.exe",
    "logonui.exe",
};

constexpr std::array<std::string_view, 2> kOwnPrograms = {"brisel.exe", "brisel-svc.exe"};

constexpr std::array<std::string_view, 11> kRecoveryTools = {
    "cmd.exe",     "powershell.exe",     "pwsh.exe",    "regedit.exe",
    "taskmgr.exe", "mmc.exe",            "msconfig.exe", "systemsettings.exe",
    "control.exe", "sc.exe",             "netsh.exe",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// Length of the leading volume of a Windows path: "C:", "\\host\share",
// "\\?\C:", "\\.\PIPE", "\\?\UNC\host\share"; 0 when there is none.
std::size_t volumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (p.size() < 2 || !isSep(p[0]) || !isSep(p[1])) return 0;
  std::size_t i = 2;
  auto element = [&]() {
    while (i < p.size() && !isSep(p[i])) ++i;
  };
  int elements = 2;  // \\host\share
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
    i = 4;  // device path: \\?\X or \\?\UNC\host\share
    elements = 1;
    if (p.size() >= 8 && EqualFold(p.substr(4, 3), "UNC") && isSep(p[7])) {
      i = 8;
      elements = 2;
    }
  }
  for (int e = 0; e < elements && i < p.size(); ++e) {
    if (e > 0) ++i;  // the separator between elements
    element();
  }
  return std::min(i, p.size());
}

// The last element of a Windows path ("." when nothing is left).
std::string_view baseName(std::string_view p) {
  while (!p.empty() && isSep(p.back())) p.remove_suffix(1);
  p.remove_prefix(std::min(volumeLen(p), p.size()));
  std::size_t cut = p.find_last_of("\\/");
  if (cut != std::string_view::npos) p.remove_prefix(cut + 1);
  return p.empty() ? std::string_view(".") : p;
}

Status readText(const Json& j, std::string_view key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(Errorf("{}: want a string, not {}", key, it->type_name()));
  *out = it->get<std::string>();
  return Ok();
}

}  // namespace

std::string Rule::Name() const { return Label.empty() ? Exe : Label; }

bool Rule::Has(std::string_view m) const {
  if (Methods.empty()) return m == kNetwork;
  return std::find(Methods.begin(), Methods.end(), m) != Methods.end();
}

std::string ruleName(const Rule& r) {
  std::string name = NormalizeExe(r.Exe);
  if (name.empty()) name = NormalizeExe(r.Path);
  return name;
}

Json ToJSON(const Rule& r) {
  Json j = Json::object();
  if (!r.Path.empty()) j["path"] = r.Path;
  j["exe"] = r.Exe;
  if (!r.Label.empty()) j["label"] = r.Label;
  if (!r.Methods.empty()) j["methods"] = r.Methods;
  return j;
}

Status FromJSON(const Json& j, Rule* r) {
  if (!j.is_object()) return Fail(Errorf("want an object, not {}", j.type_name()));
  if (auto s = readText(j, "path", &r->Path); !s) return s;
  if (auto s = readText(j, "exe", &r->Exe); !s) return s;
  if (auto s = readText(j, "label", &r->Label); !s) return s;
  auto it = j.find("methods");
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_array()) return Fail(Errorf("methods: want a list, not {}", it->type_name()));
  std::vector<Method> methods;
  for (const Json& m : *it) {
    if (!m.is_string()) return Fail(Errorf("methods: want strings, not {}", m.type_name()));
    methods.push_back(m.get<std::string>());
  }
  r->Methods = std::move(methods);
  return Ok();
}

Result<Method> ParseMethod(std::string_view text) {
  std::string m = ToLower(TrimSpace(text));
  if (m == kNetwork || m == kLaunch) return m;
  return Fail(Errorf("unknown method {}: want network or launch", Quote(text)));
}

std::string NormalizeExe(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return "";
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  std::string path(s);
  std::replace(path.begin(), path.end(), '/', '\\');
  return LowerUnicode(baseName(path));
}

bool IsCritical(std::string_view name) {
  return listed(kNeverBlock, name) || listed(kOwnPrograms, name);
}

bool IsRecoveryTool(std::string_view name) { return listed(kRecoveryTools, name); }

std::span<const std::string_view> NeverBlock() { return kNeverBlock; }
std::span<const std::string_view> OwnPrograms() { return kOwnPrograms; }
std::span<const std::string_view> RecoveryTools() { return kRecoveryTools; }

std::string ErrCritical::Message() const {
  return fmt::format("refusing to block {}: {}", Exe, Reason);
}

Error ErrCritical::ToError() const { return Error(KindCritical, Message()).WithDetail(*this); }

std::string ErrNeedsConfirmation::Message() const {
  return fmt::format(
      "blocking {} would remove a tool needed to undo this; pass the confirmation flag if "
      "that is really what you want",
      Exe);
}

Error ErrNeedsConfirmation::ToError() const {
  return Error(KindNeedsConfirmation, Message()).WithDetail(*this);
}

bool UnsafeArgumentText(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '"' || u < 0x20 || u == 0x7f;
  });
}

Status CheckArgumentText(std::string_view name, std::string_view path) {
  // Both end up inside netsh arguments and registry key names; a quote or a
  // control character could split or bend such an argument on the way.
  if (UnsafeArgumentText(name)) {
    return Fail(Errorf("{}: the program name holds a double quote or a control character", Quote(name)));
  }
  if (UnsafeArgumentText(path)) {
    return Fail(Errorf("{}: the path {} holds a double quote or a control character", name, Quote(path)));
  }
  return Ok();
}

Status Check(const Rule& r, bool confirm_recovery_tools) {
  const std::string name = ruleName(r);
  if (name.empty()) return Fail(Error("a rule needs an executable name or path"));
  if (!HasSuffix(name, ".exe") && name != "system") {
    return Fail(Errorf("{} does not look like an executable name", Quote(r.Exe)));
  }
  if (listed(kNeverBlock, name)) {
    return Fail(ErrCritical{name, std::string(kReasonWindows)}.ToError());
  }
  if (listed(kOwnPrograms, name)) {
    return Fail(ErrCritical{name, std::string(kReasonSelf)}.ToError());
  }
  if (r.Has(kNetwork) && r.Path.empty()) {
    return Fail(Errorf(
        "{}: a network block needs the executable's full path, because a firewall rule is "
        "bound to a path",
        name));
  }
  if (Status st = CheckArgumentText(name, r.Path); !st) return st;
  if (listed(kRecoveryTools, name) && !confirm_recovery_tools) {
    return Fail(ErrNeedsConfirmation{name}.ToError());
  }
  return Ok();
}

}  // namespace brisel::apprules
