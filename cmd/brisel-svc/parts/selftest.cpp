#include "cmd/brisel-svc/parts/selftest.h"

#include <string>

#include "internal/base/log.h"
#include "internal/resolver/resolver.h"

namespace brisel::svc {

Status selfTest(const Context& ctx, const resolver::Resolver& res) {
  auto r = res.SelfTest(ctx);
  if (!r) return Fail(Wrapf(r.error(), "self-test failed"));
  log::Info("self-test passed", {{"domain", std::string(resolver::kSelfTestName) + "."},
                                 {"answers", r->Answers},
                                 {"rtt", r->RTT.Round(Millisecond)},
                                 {"upstream", res.Upstream()}});
  return Ok();
}

}  // namespace brisel::svc
