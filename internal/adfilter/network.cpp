// One network rule line: its options, its badfilter key and the conditions
// under which it concerns a request.
#include <algorithm>

#include "internal/adfilter/rules.h"

namespace brisel::adfilter {
namespace {

bool malformed(std::string_view opt) {
  std::string_view name = Trim(opt.substr(0, opt.find('=')));
  if (name.starts_with("~")) name.remove_prefix(1);
  return name.empty() || !std::all_of(name.begin(), name.end(), IsNameChar);
}

std::string lowerName(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerByte(c);
  return out;
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
  }
  return true;
}

void splitList(std::string_view v, std::vector<std::string_view>* out) {
  while (true) {
    size_t cut = v.find('|');
    out->push_back(Trim(v.substr(0, cut)));
    if (cut == std::string_view::npos) return;
    v.remove_prefix(cut + 1);
  }
}

// What reading the options gathers before the rule is finished.
struct OptState {
  RequestType positive = 0, negated = 0;
  bool popunder = false, badfilter = false;
  std::vector<std::string_view> kept;
  RuleExtra extra;
};

// One option other than a type name; false refuses the line.
bool applyOption(const std::string& name, bool neg, bool hasValue, std::string_view value,
                 ParseStore& store, NetRule* r, OptState* st) {
  if (name == "1p" || name == "first-party" || name == "strict1p" || name == "strict-first-party") {
    r->party = neg ? 2 : 1;
  } else if (name == "3p" || name == "third-party" || name == "strict3p" || name == "strict-third-party") {
    r->party = neg ? 1 : 2;
  } else if (name == "domain" || name == "from") {
    if (neg || !hasValue) return false;
    DomainList list;
    if (!parseDomains(value, '|', store.arena, &list)) return false;
    if (list.empty()) {
      r->domains = nullptr;
    } else {
      store.domains.push_back(std::move(list));
      r->domains = &store.domains.back();
    }
  } else if (name == "denyallow") {
    if (neg || !hasValue) return false;
    std::vector<std::string_view> v;
    splitList(value, &v);
    for (std::string_view e : v) {
      if (!e.empty()) st->extra.denyAllow.push_back(store.arena.Lower(e));
    }
  } else if (name == "method") {
    if (neg || !hasValue) return false;
    std::vector<std::string_view> v;
    splitList(value, &v);
    for (std::string_view e : v) {
      bool notM = e.starts_with("~");
      if (notM) e.remove_prefix(1);
      if (e.empty() && !notM) continue;
      std::string up(e);
      for (char& c : up) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      (notM ? st->extra.notMethods : st->extra.methods).push_back(store.arena.Copy(up));
    }
  } else if (name == "match-case") {
    r->matchCase = !neg;
  } else if (name == "important") {
    r->important = true;
  } else if (name == "badfilter") {
    st->badfilter = true;
  } else if (name == "elemhide" || name == "ehide") {
    r->page |= PageElemHide;
  } else if (name == "generichide" || name == "ghide") {
    r->page |= PageGenericHide;
  } else if (name == "specifichide" || name == "shide") {
    r->page |= PageSpecificHide;
  } else if (name == "genericblock") {
    r->page |= PageGenericBlock;
  } else if (name == "popunder") {
    st->popunder = true;
  } else if (name == "redirect" || name == "rewrite" || name == "noop" || name == "_") {
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool typeOption(std::string_view name, RequestType* bits) {
  static constexpr struct {
    std::string_view name;
    RequestType bits;
  } kTypes[] = {
      {"document", ReqDocument}, {"doc", ReqDocument},       {"subdocument", ReqSubdocument},
      {"frame", ReqSubdocument}, {"script", ReqScript},      {"stylesheet", ReqStylesheet},
      {"css", ReqStylesheet},    {"image", ReqImage},        {"font", ReqFont},
      {"media", ReqMedia},       {"xmlhttprequest", ReqXHR}, {"xhr", ReqXHR},
      {"websocket", ReqWebSocket}, {"ping", ReqPing},        {"beacon", ReqPing},
      {"object", ReqObject},     {"object-subrequest", ReqObject}, {"other", ReqOther},
      {"popup", ReqPopup},       {"all", kAllTypes},
  };
  for (const auto& t : kTypes) {
    if (t.name == name) {
      *bits = t.bits;
      return true;
    }
  }
  return false;
}

void splitOptions(std::string_view text, std::string_view* pattern, std::vector<std::string_view>* opts) {
  *pattern = text;
  opts->clear();
  size_t dollar = text.rfind('$');
  if (dollar == std::string_view::npos || dollar + 1 == text.size()) return;
  if (text.starts_with("/")) {
    size_t lastSlash = text.rfind('/');
    if (lastSlash > dollar) return;
  }
  std::string_view rest = text.substr(dollar + 1);
  std::vector<std::string_view> pieces;
  while (true) {
    size_t cut = rest.find(',');
    pieces.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  for (std::string_view p : pieces) {
    if (malformed(p)) return;
  }
  *pattern = text.substr(0, dollar);
  *opts = std::move(pieces);
}

std::string badfilterKey(bool exception, std::string_view pattern, std::vector<std::string_view> opts) {
  std::string key = exception ? "@@" : "";
  key += pattern;
  if (opts.empty()) return key;
  std::stable_sort(opts.begin(), opts.end());
  key += '$';
  for (size_t i = 0; i < opts.size(); ++i) {
    if (i > 0) key += ',';
    key += opts[i];
  }
  return key;
}

bool parseNetwork(std::string_view line, int listID, ParseStore& store, ParsedNet* out) {
  *out = ParsedNet{};
  NetRule& r = out->rule;
  r.text = line;
  r.listID = listID;
  std::string_view text = line;
  if (text.starts_with("@@")) {
    r.exception = true;
    text.remove_prefix(2);
  }
  std::string_view patText;
  std::vector<std::string_view> opts;
  splitOptions(text, &patText, &opts);
  OptState st;
  for (std::string_view opt : opts) {
    size_t eq = opt.find('=');
    std::string name = lowerName(Trim(opt.substr(0, eq)));
    bool neg = name.starts_with("~");
    if (neg) name.erase(0, 1);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : opt.substr(eq + 1);
    if (name != "badfilter") st.kept.push_back(opt);
    RequestType bits = 0;
    if (typeOption(name, &bits)) {
      (neg ? st.negated : st.positive) |= bits;
    } else if (!applyOption(name, neg, eq != std::string_view::npos, value, store, &r, &st)) {
      return false;
    }
  }
  if (r.exception && (st.positive & ReqDocument)) r.page |= PageDocument;
  if (st.popunder || st.positive == ReqPopup) return false;
  if (st.positive != 0) {
    r.types = st.positive & ~ReqPopup;
  } else if (st.negated != 0) {
    r.types = kDefaultTypes & ~st.negated;
  } else {
    r.types = kDefaultTypes;
  }
  if (r.exception && r.page != 0 && !(r.page & PageDocument) && st.positive == 0 && st.negated == 0) r.types = 0;
  if (!r.exception && r.page != 0) return false;
  if (r.types == 0 && r.page == 0) return false;
  if (!parsePattern(patText, r.matchCase, store.arena, store.regexes, &r.pat)) return false;
  r.generic = r.domains == nullptr || r.domains->include.empty();
  if (!st.extra.denyAllow.empty() || !st.extra.methods.empty() || !st.extra.notMethods.empty()) {
    store.extras.push_back(std::move(st.extra));
    r.extra = &store.extras.back();
  }
  out->badfilter = st.badfilter;
  out->key = badfilterKey(r.exception, patText, std::move(st.kept));
  return true;
}

bool NetRule::appliesTo(const Request& req, std::string_view host) const {
  if ((types & req.Type) == 0) return false;
  if (party == 1 && req.ThirdParty) return false;
  if (party == 2 && !req.ThirdParty) return false;
  if (domains != nullptr && !domains->applies(req.SourceHost)) return false;
  if (extra == nullptr) return true;
  for (std::string_view d : extra->denyAllow) {
    if (host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.')) {
      return false;
    }
  }
  std::string_view method = req.Method.empty() ? std::string_view("GET") : req.Method;
  if (!extra->methods.empty() &&
      std::none_of(extra->methods.begin(), extra->methods.end(),
                   [&](std::string_view m) { return equalsFold(m, method); })) {
    return false;
  }
  return std::none_of(extra->notMethods.begin(), extra->notMethods.end(),
                      [&](std::string_view m) { return equalsFold(m, method); });
}

}  // namespace brisel::adfilter
