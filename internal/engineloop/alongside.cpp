#include "internal/engineloop/alongside.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "internal/base/file.h"
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/filter/user_rules.h"
#include "internal/layout/layout.h"
#include "internal/lists/lists.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::engineloop {
namespace {

// Groups whose lists every page touches: never watched.
const std::set<std::string, std::less<>>& excludedGroups() {
  static const std::set<std::string, std::less<>> groups{"ads", "tracking", "security"};
  return groups;
}

std::string bareName(std::string_view name) {
  std::string n = ToLower(name);
  if (!n.empty() && n.back() == '.') n.pop_back();
  return n;
}

}  // namespace

bool SiteCovers(std::string_view site, std::string_view name) {
  std::string n = bareName(name);
  if (n == site) return true;
  return n.size() > site.size() && n.ends_with(site) && n[n.size() - site.size() - 1] == '.';
}

std::string registrable(std::string_view name) {
  std::string host = bareName(name);
  std::string_view suffix = publicsuffix::Lookup(host).text;
  if (suffix.empty() || suffix.size() >= host.size()) return host;
  std::string_view rest = std::string_view(host).substr(0, host.size() - suffix.size());
  if (rest.size() < 2 || rest.back() != '.') return host;
  rest.remove_suffix(1);
  size_t dot = rest.rfind('.');
  return host.substr(dot == std::string_view::npos ? 0 : dot + 1);
}

void AlsoBlocked::Record(decision::Event e) { RecordBatch(std::span<const decision::Event>(&e, 1)); }

void AlsoBlocked::RecordBatch(std::span<const decision::Event> events) {
  if (!on_.load(std::memory_order_acquire)) return;
  for (const decision::Event& e : events) {
    if (e.Action == decision::ActionAllow) {
      allowed(e);
    } else if (e.Action == decision::ActionBlock) {
      blocked(e);
    }
  }
}

void AlsoBlocked::allowed(const decision::Event& e) {
  if (e.ListID != filter::kUserAllowList) return;
  std::lock_guard lk(mu_);
  for (const auto& [site, group] : groups_) {
    if (SiteCovers(site, e.Domain)) seen_[site] = e.Time;
  }
}

void AlsoBlocked::blocked(const decision::Event& e) {
  auto group = lists::GroupOfListID(e.ListID);
  if (!group) return;
  const std::string domain = registrable(e.Domain);
  std::lock_guard lk(mu_);
  for (const auto& [site, site_group] : groups_) {
    auto seen = seen_.find(site);
    if (seen == seen_.end() || site_group != *group) continue;
    if (e.Time < seen->second || e.Time - seen->second > kAlongsideWindow) continue;
    if (SiteCovers(site, domain)) continue;
    std::vector<std::string>& list = found_[site];
    if (std::ranges::find(list, domain) != list.end()) continue;
    list.push_back(domain);
    dirty_ = true;
  }
}

std::optional<AlsoFound> AlsoBlocked::watch(std::map<std::string, std::string> groups) {
  std::lock_guard lk(mu_);
  for (auto it = found_.begin(); it != found_.end();) {
    if (groups.contains(it->first)) {
      ++it;
    } else {
      it = found_.erase(it);
      dirty_ = true;
    }
  }
  std::erase_if(seen_, [&](const auto& kv) { return !groups.contains(kv.first); });
  on_.store(!groups.empty(), std::memory_order_release);
  groups_ = std::move(groups);
  if (!dirty_) return std::nullopt;
  dirty_ = false;
  return found_;
}

void TeeRecorder::RecordBatch(std::span<const decision::Event> events) {
  for (const auto& r : recorders_) r->RecordBatch(events);
}

void TeeRecorder::Record(decision::Event e) {
  for (size_t i = 0; i < recorders_.size(); ++i) {
    if (i + 1 == recorders_.size()) {
      recorders_[i]->Record(std::move(e));
    } else {
      recorders_[i]->Record(e);
    }
  }
}

Status WriteAllowAlso(const std::string& folder, const AlsoFound& found) {
  const std::string path = layout::PathIn(folder, layout::File::kAllowAlso);
  if (found.empty()) {
    if (Status st = CheckWritablePath(folder); !st) return st;
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(FromErrno(fmt::format("removing {}", Quote(path)), errno));
    }
    return Ok();
  }
  Json j = Json::object();
  for (const auto& [site, domains] : found) j[site] = domains;
  return WriteFileAtomic(path, CompactJSON(j));
}

void watchAllowedFor(AlsoBlocked* also, const filter::Engine* filt,
                     const std::vector<std::string>& sites, const std::string& folder) {
  if (also == nullptr) return;
  std::map<std::string, std::string> groups;
  if (filt != nullptr) {
    for (const std::string& site : sites) {
      filter::Verdict v = filt->CheckLists(site);
      if (v.Action != decision::ActionBlock) continue;
      auto group = lists::GroupOfListID(v.ListID);
      if (!group || excludedGroups().contains(*group)) continue;
      groups.emplace(site, *group);
    }
  }
  std::optional<AlsoFound> found = also->watch(std::move(groups));
  if (!found) return;
  if (auto st = WriteAllowAlso(folder, *found); !st) {
    log::Warn("could not write what the websites allowed for a while are blocked from loading",
              {{"err", st.error()}});
    return;
  }
  if (found->empty()) return;
  Json j = Json::object();
  for (const auto& [site, domains] : *found) j[site] = domains;
  log::Info("websites allowed for a while are blocked from loading more", {{"found", CompactJSON(j)}});
}

}  // namespace brisel::engineloop
