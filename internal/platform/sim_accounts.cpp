// The machine's accounts in the simulation: names kept in
// "machine/accounts.json" ({"accounts": {<SID>: <name>}, "system": bool}),
// profile list entries in HKLM, and "%VAR%" expansion over Getenv.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/platform/accounts.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_hive.h"
#include "internal/platform/sim_store.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

constexpr std::string_view kDomain = "BRISEL-SIM";

const SimStore& Accounts() {
  static const SimStore store("machine/accounts.json");
  return store;
}

}  // namespace

namespace sim {
// Whether the script made this machine's processes run as LocalSystem. Read
// on every account query, so the file is only opened when it exists.
bool RunsAsLocalSystem() {
  struct stat st;
  std::string file = Accounts().Path();
  if (file.empty() || stat(file.c_str(), &st) != 0) return false;
  auto state = Accounts().Load();
  return state && state->value("system", false);
}
}  // namespace sim

Result<std::string> LookupAccountSid(const Sid& sid) {
  if (uint32_t code = script::TakeFailure("LookupAccountSid", sid.String())) return Fail(WinErr(code));
  if (sid.String() == "S-1-5-18") return std::string("NT AUTHORITY\\SYSTEM");
  auto self = CurrentAccount();
  if (self && self->sid == sid) return fmt::format("{}\\{}", kDomain, self->name);
  auto state = Accounts().Load();
  if (!state) return Fail(state.error());
  if (auto it = state->find("accounts"); it != state->end() && it->contains(sid.String())) {
    return fmt::format("{}\\{}", kDomain, (*it)[sid.String()].get<std::string>());
  }
  return Fail(WinErr(kErrorNoneMapped));
}

Result<std::string> ExpandEnvironmentStrings(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    if (auto value = Getenv(text.substr(open + 1, close - open - 1))) {
      out += *value;
      i = close + 1;
    } else {
      out += '%';  // not a variable: the second "%" may open the next one
      i = open + 1;
    }
  }
  return out;
}

namespace script {

Result<std::string> CreateAccount(const Sid& account, const std::string& name, const std::string& profile) {
  auto expanded = ExpandEnvironmentStrings(profile);
  if (!expanded) return Fail(expanded.error());
  auto folder = ToNativePath(*expanded);
  if (!folder) return Fail(folder.error());
  if (Status st = CheckInsideMachine(*folder); !st) return Fail(st.error());
  if (auto st = MakeDirs(*folder); !st) return Fail(st.error());
  const std::string hive = JoinPath(*folder, "NTUSER.DAT");
  auto made = SimStore(hive).Update([&](Json& h) -> Status {
    if (!h.contains("sid")) h["sid"] = account.String();
    if (!h.contains("root")) h["root"] = sim::NewNode();
    return Ok();
  });
  if (!made) return Fail(made.error());
  auto named = Accounts().Update([&](Json& state) -> Status {
    state["accounts"][account.String()] = name;
    return Ok();
  });
  if (!named) return Fail(named.error());
  auto key = CreateKey(RegRoot::kLocalMachine, fmt::format("{}\\{}", kProfileListKey, account.String()),
                       key_access::kWrite);
  if (!key) return Fail(key.error());
  if (auto st = key->SetValue("ProfileImagePath", RegValue::ExpandSz(profile)); !st) return Fail(st.error());
  return hive;
}

Status DeleteAccount(const Sid& account) {
  auto forgot = Accounts().Update([&](Json& state) -> Status {
    if (state.contains("accounts")) state["accounts"].erase(account.String());
    return Ok();
  });
  if (!forgot) return forgot;
  const std::string path = fmt::format("{}\\{}", kProfileListKey, account.String());
  if (auto key = OpenKey(RegRoot::kLocalMachine, path, key_access::kWrite); key) {
    (void)key->DeleteValue("ProfileImagePath");
  }
  auto st = DeleteKey(RegRoot::kLocalMachine, path);
  if (!st && !IsWinError(st.error(), kErrorFileNotFound)) return st;
  return Ok();
}

Status RunAsLocalSystem(bool on) {
  return Accounts().Update([&](Json& state) -> Status {
    state["system"] = on;
    return Ok();
  });
}

}  // namespace script
}  // namespace brisel::platform
