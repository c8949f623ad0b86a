// Requests the simulated machine only counts: flushing the DNS client cache
// and refreshing policy. Counts live in "machine/requests.json":
// {"<operation>": <count>}; a scripted failure still counts the request.
#include <nlohmann/json.hpp>

#include "internal/platform/policy.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_network.h"
#include "internal/platform/sim_store.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

const SimStore& Requests() {
  static const SimStore store("machine/requests.json");
  return store;
}

}  // namespace

Result<int> sim::RequestCount(const std::string& op) {
  auto state = Requests().Load();
  if (!state) return Fail(state.error());
  return state->value(op, 0);
}

Status sim::CountRequest(const std::string& op) {
  auto st = Requests().Update([&](Json& state) -> Status {
    state[op] = state.value(op, 0) + 1;
    return Ok();
  });
  if (!st) return st;
  if (uint32_t code = script::TakeFailure(op, "")) return Fail(WinErr(code));
  return Ok();
}

Status RefreshPolicyEx(bool machine, bool force) {
  (void)machine;  // both kinds are one counter: nothing here tells them apart
  (void)force;
  return sim::CountRequest("RefreshPolicyEx");
}

Result<int> script::DnsFlushCount() { return sim::RequestCount("DnsFlushResolverCache"); }
Result<int> script::PolicyRefreshCount() { return sim::RequestCount("RefreshPolicyEx"); }

}  // namespace brisel::platform
