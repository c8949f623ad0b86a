// WinINet's handle-less options in the simulation: each call is counted
// per option in "machine/requests.json" ("InternetSetOption/<option>").
#include <string>

#include "internal/platform/script.h"
#include "internal/platform/sim_network.h"
#include "internal/platform/winerror.h"
#include "internal/platform/wininet.h"

namespace brisel::platform {
namespace {
std::string OptionKey(uint32_t option) { return "InternetSetOption/" + std::to_string(option); }
}  // namespace

Status InternetSetOption(uint32_t option) {
  auto counted = sim::CountRequest(OptionKey(option));
  if (!counted) return counted;
  if (uint32_t code = script::TakeFailure("InternetSetOption", "")) return Fail(WinErr(code));
  return Ok();
}

Result<int> script::InternetOptionCount(uint32_t option) { return sim::RequestCount(OptionKey(option)); }

}  // namespace brisel::platform
