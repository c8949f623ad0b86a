// Scripted failures of the simulated machine, kept in
// <root>/script/faults.json: {"faults": [{"op", "path", "code", "times",
// "crash"}]}.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "internal/platform/script.h"
#include "internal/platform/sim_store.h"

namespace brisel::platform::script {
namespace {

const SimStore& Faults() {
  static const SimStore store("script/faults.json");
  return store;
}

bool Matches(const Json& f, const std::string& op, const std::string& path) {
  if (f.value("op", "") != op) return false;
  std::string want = f.value("path", "");
  return want.empty() || want == path;
}

Status addFault(const std::string& op, uint32_t code, const std::string& path, int times, bool crash) {
  return Faults().Update([&](Json& state) -> Status {
    Json f = Json::object();
    f["op"] = op;
    f["path"] = path;
    f["code"] = code;
    f["times"] = times;
    if (crash) f["crash"] = true;
    state["faults"].push_back(std::move(f));
    return Ok();
  });
}

}  // namespace

Status FailWith(const std::string& op, uint32_t code, const std::string& path, int times) {
  return addFault(op, code, path, times, false);
}

Status CrashAt(const std::string& op, const std::string& path) { return addFault(op, 0, path, 1, true); }

Status ClearFailures() {
  return Faults().Update([](Json& state) -> Status {
    state["faults"] = Json::array();
    return Ok();
  });
}

uint32_t TakeFailure(const std::string& op, const std::string& path) {
  struct stat st;
  std::string file = Faults().Path();
  if (file.empty() || stat(file.c_str(), &st) != 0) return 0;  // nothing scripted: the usual case
  auto current = Faults().Load();
  if (!current || !current->contains("faults") || !(*current)["faults"].is_array()) return 0;
  bool any = false;
  for (const Json& f : (*current)["faults"]) any = any || Matches(f, op, path);
  if (!any) return 0;
  uint32_t code = 0;
  bool crash = false;
  auto updated = Faults().Update([&](Json& state) -> Status {
    Json& faults = state["faults"];
    if (!faults.is_array()) return Ok();
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (!Matches(*it, op, path)) continue;
      code = (*it).value("code", 0u);
      crash = (*it).value("crash", false);
      int times = (*it).value("times", 1);
      if (times > 1) {
        (*it)["times"] = times - 1;
      } else if (times == 1) {
        faults.erase(it);
      }
      break;
    }
    return Ok();
  });
  // SIGKILL cannot be caught: nothing of the process runs past this call.
  if (updated && crash) ::kill(::getpid(), SIGKILL);
  return updated ? code : 0;
}

}  // namespace brisel::platform::script
