// The engine's snapshots and its verdicts.
#include "internal/filter/engine.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "internal/base/text.h"
#include "internal/filter/engine_state.h"

namespace brisel::filter {

Scope ListsState::scopeOf(int64_t list) const {
  const auto it = classes.find(list);
  return Scope{it == classes.end() ? 0 : it->second, list < kUserBlockList};
}

std::string_view ListsState::nameOf(int64_t list) const {
  if (list == kUserBlockList) return kUserBlockName;
  if (list == kUserAllowList) return kUserAllowName;
  const auto it = names.find(list);
  return it == names.end() ? std::string_view() : std::string_view(it->second);
}

std::shared_ptr<ListsState> newListsState() {
  auto s = std::make_shared<ListsState>();
  const ListsState* self = s.get();
  s->scope = [self](int64_t list) { return self->scopeOf(list); };
  return s;
}

namespace {

// Names from DNS messages have nothing to trim: only text with a space, a
// control character or a non-ASCII byte at either end takes the full trim.
bool Plain(char c) { return c > ' ' && c < 0x7f; }

// Host names as matched: trimmed, one trailing dot removed, lower case. A
// name that fits buf is written there; longer text goes to spill.
std::string_view NormalizeName(std::string_view s, char* buf, size_t cap, std::string& spill) {
  if (s.empty() || !Plain(s.front()) || !Plain(s.back())) s = TrimSpace(s);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  char* out = buf;
  if (s.size() > cap) {
    spill.resize(s.size());
    out = spill.data();
  }
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::string_view(out, s.size());
}

struct Hit {
  int64_t list;
  std::string rule;
};
using Hits = boost::container::small_vector<Hit, 4>;

Verdict Decide(std::string_view action, std::string rule, int64_t list, std::string_view name) {
  Verdict v;
  v.Action = std::string(action);
  v.Rule = std::move(rule);
  v.ListID = list;
  v.ListName = std::string(name);
  return v;
}

// The first hit decides; serious lists first, order kept within each kind.
Verdict FromHits(const ListsState& ls, Hits& hits) {
  std::stable_partition(hits.begin(), hits.end(), [&](const Hit& h) { return ls.serious(h.list); });
  Verdict v = Decide(ActionBlock, std::move(hits[0].rule), hits[0].list, ls.nameOf(hits[0].list));
  if (hits.size() > 1) v.Also.reserve(hits.size() - 1);
  for (size_t i = 1; i < hits.size(); ++i) {
    v.Also.push_back(
        Blocker{hits[i].list, std::string(ls.nameOf(hits[i].list)), std::move(hits[i].rule)});
  }
  return v;
}

bool Contains(const GroupSet& set, int cls) {
  return std::find(set.begin(), set.end(), cls) != set.end();
}

Verdict ListsVerdict(const ListsState& ls, const HostName& host) {
  const std::string_view name = host.text();
  if (auto rule = protectedRule(host)) return Decide(ActionAllow, std::move(*rule), 0, "");
  AdMatch main;
  if (ls.adblock) main = ls.adblock->matchScoped(host, &ls.scope);
  if (main.rule != nullptr && main.rule->allow && !main.allowed) {
    return Decide(ActionAllow, main.rule->text, main.rule->listID, ls.nameOf(main.rule->listID));
  }
  Hits mainHits, customHits;
  if (ls.domains) {
    ls.domains->MatchAll(name, [&](std::string_view domain, int32_t list) {
      if (main.allowed && Contains(*main.allowed, ls.scopeOf(list).cls)) return true;
      Hit h{list, fmt::format("||{}^", domain)};
      (list < kFirstCustomList ? mainHits : customHits).push_back(std::move(h));
      return true;
    });
  }
  if (main.rule != nullptr && !main.rule->allow) {
    mainHits.push_back(Hit{main.rule->listID, main.rule->text});
  }
  AdMatch custom;
  if (ls.extra) custom = ls.extra->matchScoped(host, nullptr);
  if (custom.rule != nullptr && custom.rule->allow) {
    // An owner's custom-list exception lifts blocks of custom lists only.
    if (mainHits.empty()) {
      return Decide(ActionAllow, custom.rule->text, custom.rule->listID,
                    ls.nameOf(custom.rule->listID));
    }
    customHits.clear();
  } else if (custom.rule != nullptr) {
    customHits.push_back(Hit{custom.rule->listID, custom.rule->text});
  }
  for (Hit& h : customHits) mainHits.push_back(std::move(h));
  if (!mainHits.empty()) return FromHits(ls, mainHits);
  if (main.rule != nullptr) {
    return Decide(ActionAllow, main.rule->text, main.rule->listID, ls.nameOf(main.rule->listID));
  }
  return Verdict{};
}

std::shared_ptr<const EngineState> emptyState() {
  auto s = std::make_shared<EngineState>();
  s->lists = newListsState();
  s->user = std::make_shared<const UserTier>();
  return s;
}

}  // namespace

Engine::Engine() : state_(emptyState()) {}

Engine::~Engine() = default;

std::unique_ptr<Engine> NewEngine() { return std::make_unique<Engine>(); }

Verdict Engine::Check(std::string_view name) const {
  char buf[domainset::kMaxName + 2];
  std::string spill;
  const std::string_view n = NormalizeName(name, buf, sizeof buf, spill);
  if (n.empty()) return Verdict{};
  const HostName host(n);
  const EngineState& st = current();
  UserMatch m = st.user->match(host);
  if (m.action != ActionNone) {
    return Decide(m.action, std::move(m.rule), m.list, st.lists->nameOf(m.list));
  }
  return ListsVerdict(*st.lists, host);
}

Verdict Engine::CheckLists(std::string_view name) const {
  char buf[domainset::kMaxName + 2];
  std::string spill;
  const std::string_view n = NormalizeName(name, buf, sizeof buf, spill);
  if (n.empty()) return Verdict{};
  return ListsVerdict(*current().lists, HostName(n));
}

bool Engine::Serious(int64_t list) const { return current().lists->serious(list); }

filter::Stats Engine::Stats() const { return current().stats; }

void Engine::LoadUser(const std::vector<std::string>& block,
                      const std::vector<std::string>& allow) {
  auto tier = std::make_shared<const UserTier>(newUserTier(block, allow));
  std::lock_guard lock(writeMu_);
  const auto cur = state();
  auto next = std::make_shared<EngineState>(*cur);
  next->user = std::move(tier);
  next->stats.UserRules = next->user->Len();
  publish(std::move(next));
}

void Engine::Close() {
  std::lock_guard lock(writeMu_);
  const auto cur = state();
  auto lists = newListsState();
  lists->names = cur->lists->names;
  lists->classes = cur->lists->classes;
  lists->security = cur->lists->security;
  auto next = std::make_shared<EngineState>(*cur);
  next->lists = std::move(lists);
  publish(std::move(next));
}

}  // namespace brisel::filter
