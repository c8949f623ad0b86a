// Cosmetic lines: recognising, accepting and storing them, and the answer
// for one host.
#include "internal/adfilter/cosmetic.h"

#include <algorithm>

#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::adfilter {
namespace {

struct Sep {
  std::string_view text;
  bool supported;
  bool exception;
  bool procedural;
};
constexpr Sep kSeps[] = {
    {"#@$?#", false, true, false}, {"#$?#", false, false, false}, {"#@?#", true, true, true},
    {"#@$#", false, true, false},  {"#@%#", false, true, false},  {"#?#", true, false, true},
    {"#@#", true, true, false},    {"#$#", false, false, false},  {"#%#", false, false, false},
    {"##", true, false, false},
};

const Sep* findSep(std::string_view line, size_t* at) {
  for (size_t i = line.find('#'); i != std::string_view::npos; i = line.find('#', i + 1)) {
    std::string_view rest = line.substr(i);
    for (const Sep& s : kSeps) {
      if (rest.starts_with(s.text)) {
        *at = i;
        return &s;
      }
    }
  }
  return nullptr;
}

// Whether text is a valid domain list, without keeping it.
bool domainsValid(std::string_view text, char sep) {
  std::string entry;
  while (true) {
    size_t cut = text.find(sep);
    std::string_view piece = Trim(text.substr(0, cut));
    if (!piece.empty()) {
      if (piece.starts_with("~")) piece.remove_prefix(1);
      entry.assign(piece);
      for (char& c : entry) c = LowerByte(c);
      if (!validDomain(entry)) return false;
    }
    if (cut == std::string_view::npos) return true;
    text.remove_prefix(cut + 1);
  }
}

const std::shared_ptr<const std::vector<std::string_view>>& emptyGeneric() {
  static const auto empty = std::make_shared<const std::vector<std::string_view>>();
  return empty;
}

}  // namespace

bool splitCosmetic(std::string_view line, std::string_view* prefix, std::string_view* sep,
                   std::string_view* body) {
  size_t at = 0;
  const Sep* s = findSep(line, &at);
  if (s == nullptr) return false;
  *prefix = line.substr(0, at);
  *sep = s->text;
  *body = line.substr(at + s->text.size());
  return prefix->empty() || domainsValid(*prefix, ',');
}

bool isCosmetic(std::string_view line) {
  std::string_view p, s, b;
  return splitCosmetic(line, &p, &s, &b);
}

bool safeSelector(std::string_view s) {
  return s.find_first_of("<{}\r\n") == std::string_view::npos && s.find("/*") == std::string_view::npos &&
         s.find("*/") == std::string_view::npos;
}

std::vector<std::string_view> entityNames(std::string_view host) {
  std::string_view suffix = publicsuffix::Lookup(host).text;
  if (suffix.empty() || suffix.size() >= host.size()) return {};
  return suffixes(host.substr(0, host.size() - suffix.size() - 1));
}

bool CosmeticStore::add(std::string_view line) {
  std::string_view prefix, sepText, body;
  if (!splitCosmetic(line, &prefix, &sepText, &body)) return false;
  size_t at = 0;
  const Sep& sep = *findSep(line, &at);
  if (!sep.supported) return false;
  body = Trim(body);
  if (body.empty() || body.starts_with("+js(") || body.starts_with("^") || !safeSelector(body)) return false;
  std::string_view sel = body;
  const ProcSel* proc = nullptr;
  if (sep.procedural || hasProceduralOp(body)) {
    ProcSel p;
    if (!parseProcedural(body, &p)) return false;
    if (p.plain()) {
      sel = arena_.Copy(p.CSS);
    } else {
      procs_.push_back(std::move(p));
      proc = &procs_.back();
    }
  }
  DomainList list;
  if (!prefix.empty() && !parseDomains(prefix, ',', arena_, &list)) return false;
  const DomainList* d = nullptr;
  if (!list.empty()) {
    domains_.push_back(std::move(list));
    d = &domains_.back();
  }
  if (sep.exception) {
    addException(sel, proc, d);
    return true;
  }
  CosRule r{sel, proc, d};
  if (d != nullptr && !d->include.empty()) {
    for (std::string_view e : d->include) {
      if (e.ends_with(".*")) {
        entity_[e.substr(0, e.size() - 2)].push_back(r);
      } else {
        specific_[e].push_back(r);
      }
    }
  } else if (d != nullptr) {
    restricted_.push_back(r);
  } else {
    if (proc != nullptr) return false;
    if (genericSet_.insert(sel).second) generic_->push_back(sel);
  }
  return true;
}

void CosmeticStore::addException(std::string_view sel, const ProcSel* proc, const DomainList* d) {
  if (d == nullptr || d->include.empty()) {
    genericExceptions_.insert(sel);
    return;
  }
  CosRule r{sel, proc, d};
  for (std::string_view e : d->include) {
    if (e.ends_with(".*")) {
      entityExceptions_[e.substr(0, e.size() - 2)].push_back(r);
    } else {
      specificExceptions_[e].push_back(r);
    }
  }
}

void CosmeticStore::build() {
  if (genericExceptions_.empty()) return;
  std::erase_if(*generic_, [&](std::string_view s) { return genericExceptions_.contains(s); });
  generic_->shrink_to_fit();
}

void CosmeticStore::exceptionsFor(std::string_view host, SelSet* out) const {
  auto take = [&](const RuleMap& m, std::string_view key) {
    auto it = m.find(key);
    if (it == m.end()) return;
    for (const CosRule& r : it->second) {
      if (r.domains->applies(host)) out->insert(r.sel);
    }
  };
  if (!specificExceptions_.empty()) forSuffixes(host, [&](std::string_view s) { take(specificExceptions_, s); });
  if (!entityExceptions_.empty()) {
    for (std::string_view n : entityNames(host)) take(entityExceptions_, n);
  }
}

std::vector<std::string_view> CosmeticStore::genericExcepted(const SelSet& ex) const {
  std::vector<std::string_view> out;
  for (std::string_view s : ex) {
    if (genericSet_.contains(s) && !genericExceptions_.contains(s)) out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool CosmeticStore::excepted(const SelSet* ex, std::string_view sel) const {
  return genericExceptions_.contains(sel) || (ex != nullptr && ex->contains(sel));
}

Cosmetic CosmeticStore::answer(std::string_view in, CosmeticOption opt) const {
  Cosmetic out;
  out.Generic = emptyGeneric();
  std::string host(in);
  for (char& c : host) c = LowerByte(c);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || opt == 0) return out;
  SelSet ex;
  exceptionsFor(host, &ex);
  const SelSet* exp = ex.empty() ? nullptr : &ex;
  auto addRule = [&](const CosRule& r) {
    if (r.proc != nullptr) {
      out.Procedural.push_back(r.proc);
    } else {
      out.Selectors.push_back(r.sel);
    }
  };
  if (opt & CosmeticGeneric) {
    out.Generic = generic_;
    if (exp != nullptr) out.GenericExcepted = genericExcepted(*exp);
    out.AllGeneric = out.GenericExcepted.empty();
    for (const CosRule& r : restricted_) {
      if (r.domains->applies(host) && !excepted(exp, r.sel)) addRule(r);
    }
  }
  if (opt & CosmeticSpecific) {
    SelSet added;
    auto consider = [&](const RuleMap& m, std::string_view key) {
      auto it = m.find(key);
      if (it == m.end()) return;
      for (const CosRule& r : it->second) {
        if (added.contains(r.sel) || !r.domains->applies(host) || excepted(exp, r.sel)) continue;
        added.insert(r.sel);
        addRule(r);
      }
    };
    forSuffixes(host, [&](std::string_view s) { consider(specific_, s); });
    if (!entity_.empty()) {
      for (std::string_view n : entityNames(host)) consider(entity_, n);
    }
  }
  return out;
}

}  // namespace brisel::adfilter
