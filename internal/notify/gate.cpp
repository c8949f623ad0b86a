#include "internal/notify/gate.h"

#include <chrono>

#include "internal/base/text.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::notify {
namespace {

using namespace std::chrono_literals;

template <class T>
T orDefault(T v, T def) {
  return v > T{} ? v : def;
}

// Trims white space, drops one trailing dot and lower-cases, into out.
void cleanInto(std::string_view name, std::string& out) {
  name = TrimSpace(name);
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  out.assign(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

const std::vector<std::string>& DefaultGroups() {
  static const std::vector<std::string> groups = {"adult",  "gambling", "social", "games",  "dating",  "shopping",
                                                  "food",   "video",    "piracy", "drugs",  "security"};
  return groups;
}

Gate::Gate(const GateConfig& cfg)
    : cooldown_(orDefault(cfg.cooldown, Duration(60s))),
      window_(orDefault(cfg.window, Duration(10min))),
      quiet_(orDefault(cfg.quiet, Duration(8s))),
      burst_(orDefault(cfg.burst, 10)) {
  for (const std::string& g : cfg.groups.empty() ? DefaultGroups() : cfg.groups) {
    std::string id;
    cleanInto(g, id);
    if (!id.empty()) groups_.insert(std::move(id));
  }
}

bool Gate::Allow(const Event& e, Time now) {
  if (!e.group.empty()) {
    cleanInto(e.group, group_);
    if (!groups_.contains(group_)) return false;
  }
  cleanInto(e.domain, clean_);
  if (clean_.empty()) return false;
  // Every refusal records nothing, so the cheap quiet-gap test may come
  // before the site's key, which costs a public-suffix look-up.
  if (!lastAt_.IsZero() && now - lastAt_ < quiet_) return false;
  const std::string& key = keyOf(clean_);
  auto seen = lastSeen_.find(key);
  if (seen != lastSeen_.end() && now - seen->second < cooldown_) return false;
  forget(now);
  if (static_cast<int>(recent_.size()) >= burst_) return false;
  lastSeen_.insert_or_assign(key, now);
  recent_.push_back(now);
  lastAt_ = now;
  return true;
}

const std::string& Gate::keyOf(const std::string& name) {
  if (name == keyName_) return key_;
  std::string_view key = publicsuffix::Registrable(name);
  key_.assign(key.empty() ? std::string_view(name) : key);
  keyName_ = name;
  return key_;
}

void Gate::forget(Time now) {
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  std::erase_if(lastSeen_, [&](const auto& kv) { return now - kv.second >= cooldown_; });
}

std::pair<std::string, std::string> Message(const Event& e) {
  std::string title = (e.domain.empty() ? std::string("A site") : e.domain) + " is blocked";
  if (e.list.empty()) return {std::move(title), "Open Brisel to change this."};
  return {std::move(title), "Matched the " + e.list + " blocklist. Open Brisel to change this."};
}

}  // namespace brisel::notify
