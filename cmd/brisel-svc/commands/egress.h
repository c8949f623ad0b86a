// The -egress command: shows the DNS egress lockdown (the settings, the
// rules in the firewall, the rules the settings ask for and what they do
// not cover), applies it by hand, or removes it behind the service
// password.
// Thread safety: each command runs alone on the main thread.
#pragma once

#include <string>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"

namespace brisel::svc {

// -egress show|apply|remove. Errors: the settings', "writing firewall rules
// requires administrator rights", "egress.enabled is off in the settings;
// turn it on rather than applying rules the service will remove",
// "removing firewall rules requires administrator rights", the password
// gate's, the plan's and the firewall's, "unknown -egress action {:?}: want
// show, apply or remove".
[[nodiscard]] Status runEgress(const Context& ctx, const RunOpts& o);

// The report of -egress show into *out, also when it fails part way.
[[nodiscard]] Status showEgress(const Context& ctx, const config::Config& c, std::string* out);

}  // namespace brisel::svc
