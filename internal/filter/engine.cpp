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

// One list that blocks the name. The rule text is not built until the
// verdict is written: a domain-set entry is the suffix of the name it
// matched (its length kept), an adblock rule its own text.
struct Hit {
  int64_t list;
  const std::string* text = nullptr;  // an adblock rule's text; null for a domain
  size_t domainLen = 0;               // a domain-set entry: the matched suffix's length
};
using Hits = boost::container::small_vector<Hit, 4>;

// The hit's rule in adblock notation, written into out's own buffer.
void WriteRule(const Hit& h, std::string_view name, std::string* out) {
  if (h.text != nullptr) {
    out->assign(*h.text);
    return;
  }
  out->assign("||");
  out->append(name.substr(name.size() - h.domainLen));
  out->push_back('^');
}

// Fills out in place, reusing the memory its strings already hold, so a
// verdict written again and again into one place allocates nothing once warm.
void Decide(std::string_view action, std::string_view rule, int64_t list, std::string_view name,
            Verdict* out) {
  out->Action.assign(action);
  out->Rule.assign(rule);
  out->ListID = list;
  out->ListName.assign(name);
  out->Also.clear();
}

// The first hit decides; serious lists first, order kept within each kind
// (put in order by hand: std::stable_partition takes a heap buffer).
void FromHits(const ListsState& ls, const Hits& hits, std::string_view name, Verdict* out) {
  Hits ordered;
  for (const Hit& h : hits) {
    if (ls.serious(h.list)) ordered.push_back(h);
  }
  for (const Hit& h : hits) {
    if (!ls.serious(h.list)) ordered.push_back(h);
  }
  Decide(decision::ActionBlock, "", ordered[0].list, ls.nameOf(ordered[0].list), out);
  WriteRule(ordered[0], name, &out->Rule);
  for (size_t i = 1; i < ordered.size(); ++i) {
    Blocker& b = out->Also.emplace_back();
    b.ListID = ordered[i].list;
    b.ListName.assign(ls.nameOf(ordered[i].list));
    WriteRule(ordered[i], name, &b.Rule);
  }
}

bool Contains(const GroupSet& set, int cls) {
  return std::find(set.begin(), set.end(), cls) != set.end();
}

void AllowBy(const ListsState& ls, const AdRule& rule, Verdict* out) {
  Decide(decision::ActionAllow, rule.text, rule.listID, ls.nameOf(rule.listID), out);
}

void ListsVerdict(const ListsState& ls, const HostName& host, Verdict* out) {
  const std::string_view name = host.text();
  if (isProtected(name)) {
    // Rare (the protected domains), so the rule's text may be built.
    return Decide(decision::ActionAllow, *protectedRule(host), 0, "", out);
  }
  AdMatch main;
  if (ls.adblock) main = ls.adblock->matchScoped(host, &ls.scope);
  if (main.rule != nullptr && main.rule->allow && !main.allowed) return AllowBy(ls, *main.rule, out);
  Hits mainHits, customHits;
  if (ls.domains) {
    ls.domains->MatchAll(name, [&](std::string_view domain, int32_t list) {
      if (main.allowed && Contains(*main.allowed, ls.scopeOf(list).cls)) return true;
      (list < kFirstCustomList ? mainHits : customHits).push_back(Hit{list, nullptr, domain.size()});
      return true;
    });
  }
  if (main.rule != nullptr && !main.rule->allow) mainHits.push_back(Hit{main.rule->listID, &main.rule->text});
  AdMatch custom;
  if (ls.extra) custom = ls.extra->matchScoped(host, nullptr);
  if (custom.rule != nullptr && custom.rule->allow) {
    // An owner's custom-list exception lifts blocks of custom lists only.
    if (mainHits.empty()) return AllowBy(ls, *custom.rule, out);
    customHits.clear();
  } else if (custom.rule != nullptr) {
    customHits.push_back(Hit{custom.rule->listID, &custom.rule->text});
  }
  for (Hit& h : customHits) mainHits.push_back(h);
  if (!mainHits.empty()) return FromHits(ls, mainHits, name, out);
  if (main.rule != nullptr) return AllowBy(ls, *main.rule, out);
  Decide(decision::ActionNone, "", 0, "", out);
}

// The lists' blocks with every exception set aside.
void ListsBlocks(const ListsState& ls, const HostName& host, Verdict* out) {
  const std::string_view name = host.text();
  Hits hits, customHits;
  if (ls.domains) {
    ls.domains->MatchAll(name, [&](std::string_view domain, int32_t list) {
      (list < kFirstCustomList ? hits : customHits).push_back(Hit{list, nullptr, domain.size()});
      return true;
    });
  }
  if (const AdRule* r = ls.adblock ? ls.adblock->matchBlock(host) : nullptr) hits.push_back(Hit{r->listID, &r->text});
  if (const AdRule* r = ls.extra ? ls.extra->matchBlock(host) : nullptr) customHits.push_back(Hit{r->listID, &r->text});
  for (Hit& h : customHits) hits.push_back(h);
  if (!hits.empty()) return FromHits(ls, hits, name, out);
  Decide(decision::ActionNone, "", 0, "", out);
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
  Verdict v;
  Check(name, &v);
  return v;
}

// The one walk of a name through the person's rules and the lists: every
// rule as it stands, or (blocksOnly) with every allow set aside.
template <bool blocksOnly>
void Engine::check(std::string_view name, Verdict* out) const {
  char buf[domainset::kMaxName + 2];
  std::string spill;
  const std::string_view n = NormalizeName(name, buf, sizeof buf, spill);
  if (n.empty()) return Decide(decision::ActionNone, "", 0, "", out);
  const HostName host(n);
  const EngineState& st = current();
  UserMatch m = blocksOnly ? st.user->matchBlock(host) : st.user->match(host);
  if (m.action != decision::ActionNone) return Decide(m.action, m.rule, m.list, st.lists->nameOf(m.list), out);
  if constexpr (blocksOnly) {
    ListsBlocks(*st.lists, host, out);
  } else {
    ListsVerdict(*st.lists, host, out);
  }
}

void Engine::Check(std::string_view name, Verdict* out) const { check<false>(name, out); }

void Engine::CheckBlocks(std::string_view name, Verdict* out) const { check<true>(name, out); }

Verdict Engine::CheckLists(std::string_view name) const {
  char buf[domainset::kMaxName + 2];
  std::string spill;
  Verdict v;
  const std::string_view n = NormalizeName(name, buf, sizeof buf, spill);
  if (n.empty()) return v;
  ListsVerdict(*current().lists, HostName(n), &v);
  return v;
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
