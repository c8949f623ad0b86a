#include "internal/engineloop/loops.h"

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/engineloop/protect.h"
#include "internal/engineloop/values.h"

namespace brisel::engineloop {

std::string listValue(const std::vector<std::string>& items) {
  Json j = Json::array();
  for (const std::string& s : items) j.push_back(s);
  return CompactJSON(j);
}

Loops::Loops(Host& host, Options opts)
    : host_(host), opts_(std::move(opts)), clock_(opts_.clock ? opts_.clock : &Clock::Real()) {}

Time Loops::listsCheckedAt() const {
  std::lock_guard lk(mu_);
  return listsCheckedAt_;
}

Time Loops::listsRefreshedAt() const {
  std::lock_guard lk(mu_);
  return listsRefreshedAt_;
}

void Loops::applyLogPrivacy(const config::Config& c) {
  auto path = host_.StorePath();
  if (!path) {
    // Without a path there is nothing to change; say so once, not at every
    // change of the setting.
    if (!storePathWarned_.exchange(true)) {
      log::Warn("could not work out where the statistics database is, so who can read it is left as it is",
                {{"err", path.error()}});
    }
    return;
  }
  engineloop::applyLogPrivacy(*path, c.Statistics.Private, host_.Elevated());
}

}  // namespace brisel::engineloop
