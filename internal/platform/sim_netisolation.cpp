// App containers and the loopback exemption list of the simulated machine,
// kept in "machine/appcontainers.json":
//   {"containers": [{"sid", "name", "display_name", "capabilities": [..]}],
//    "exempt": [<SID>...]}
// A container's "sid" is "" for a record with a null SID.
#include <nlohmann/json.hpp>

#include "internal/platform/netisolation.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_network.h"
#include "internal/platform/sim_store.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

const SimStore& Table() {
  static const SimStore store("machine/appcontainers.json");
  return store;
}

Result<Sid> SidOf(const Json& j) {
  std::string text = j.is_string() ? j.get<std::string>() : "";
  if (text.empty()) return Sid();
  return Sid::Parse(text);
}

Result<AppContainerRecord> RecordOf(const Json& j) {
  AppContainerRecord r;
  auto sid = SidOf(j.value("sid", Json("")));
  if (!sid) return Fail(sid.error());
  r.container = *sid;
  r.name = j.value("name", "");
  r.display_name = j.value("display_name", "");
  for (const Json& c : j.value("capabilities", Json::array())) {
    auto cap = SidOf(c);
    if (!cap) return Fail(cap.error());
    r.capabilities.push_back(*cap);
  }
  return r;
}

}  // namespace

Result<std::vector<AppContainerRecord>> EnumAppContainers() {
  if (uint32_t code = script::TakeFailure("NetworkIsolationEnumAppContainers", "")) return Fail(WinErr(code));
  auto state = Table().Load();
  if (!state) return Fail(state.error());
  std::vector<AppContainerRecord> out;
  for (const Json& j : state->value("containers", Json::array())) {
    auto r = RecordOf(j);
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::vector<Sid>> LoopbackExemptions() {
  if (uint32_t code = script::TakeFailure("NetworkIsolationGetAppContainerConfig", "")) return Fail(WinErr(code));
  auto state = Table().Load();
  if (!state) return Fail(state.error());
  std::vector<Sid> out;
  for (const Json& j : state->value("exempt", Json::array())) {
    auto sid = SidOf(j);
    if (!sid) return Fail(sid.error());
    out.push_back(*sid);
  }
  return out;
}

Status SetLoopbackExemptions(const std::vector<Sid>& sids) {
  auto counted = sim::CountRequest("NetworkIsolationSetAppContainerConfig");
  if (!counted) return counted;
  if (!IsElevated()) return Fail(WinErr(kErrorAccessDenied));
  return Table().Update([&](Json& state) -> Status {
    Json list = Json::array();
    for (const Sid& s : sids) list.push_back(s.String());
    state["exempt"] = std::move(list);
    return Ok();
  });
}

namespace script {

Status AddAppContainer(const AppContainerRecord& record) {
  return Table().Update([&](Json& state) -> Status {
    Json caps = Json::array();
    for (const Sid& c : record.capabilities) caps.push_back(c.String());
    state["containers"].push_back(Json{{"sid", record.container.String()},
                                       {"name", record.name},
                                       {"display_name", record.display_name},
                                       {"capabilities", std::move(caps)}});
    return Ok();
  });
}

Result<int> LoopbackWriteCount() { return sim::RequestCount("NetworkIsolationSetAppContainerConfig"); }

}  // namespace script
}  // namespace brisel::platform
