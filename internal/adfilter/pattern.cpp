// Address patterns: parsing, matching and what the index keys them by.
#include "internal/adfilter/rules.h"

namespace brisel::adfilter {
namespace {

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// The next non-empty segment of body at or after *pos; false at the end.
bool nextSeg(std::string_view body, size_t* pos, std::string_view* seg) {
  while (*pos <= body.size()) {
    size_t star = body.find('*', *pos);
    size_t end = star == npos ? body.size() : star;
    std::string_view s = body.substr(*pos, end - *pos);
    *pos = end + 1;
    if (!s.empty()) {
      *seg = s;
      return true;
    }
  }
  return false;
}

// One segment at p: the position after it, or npos.
size_t segAt(std::string_view addr, size_t p, std::string_view seg) {
  for (size_t k = 0; k < seg.size(); ++k) {
    char c = seg[k];
    if (p == addr.size()) {
      return seg.find_first_not_of('^', k) == npos ? p : npos;
    }
    if (c == '^') {
      if (!isSeparator(addr[p])) return npos;
    } else if (addr[p] != c) {
      return npos;
    }
    ++p;
  }
  return p;
}

std::string_view literalPrefix(std::string_view seg) { return seg.substr(0, seg.find('^')); }

// Places the segments of body from bpos floating from address position p;
// an earlier segment is never moved once a later one was tried.
bool placeFloating(std::string_view addr, std::string_view body, size_t bpos, size_t p, bool end) {
  std::string_view seg;
  if (!nextSeg(body, &bpos, &seg)) return true;
  std::string_view rest;
  size_t probe = bpos;
  const bool last = !nextSeg(body, &probe, &rest);
  const std::string_view prefix = literalPrefix(seg);
  for (size_t pos = p; pos <= addr.size(); ++pos) {
    if (!prefix.empty()) {
      pos = addr.find(prefix, pos);
      if (pos == npos) return false;
    }
    size_t e = segAt(addr, pos, seg);
    if (e == npos || (last && end && e != addr.size())) continue;
    if (last) return true;
    return placeFloating(addr, body, bpos, e, end);
  }
  return false;
}

bool placeAnchored(std::string_view addr, std::string_view body, size_t p, bool end) {
  size_t bpos = 0;
  std::string_view seg;
  nextSeg(body, &bpos, &seg);
  size_t e = segAt(addr, p, seg);
  if (e == npos) return false;
  std::string_view rest;
  size_t probe = bpos;
  if (!nextSeg(body, &probe, &rest)) return !end || e == addr.size();
  return placeFloating(addr, body, bpos, e, end);
}

}  // namespace

bool isSeparator(char c) {
  return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '%');
}

bool parsePattern(std::string_view text, bool matchCase, Arena& arena,
                  std::deque<std::unique_ptr<RE2>>& regexes, Pattern* out) {
  *out = Pattern{};
  if (text.size() > 2 && text.front() == '/' && text.back() == '/') {
    RE2::Options opt;
    opt.set_log_errors(false);
    opt.set_case_sensitive(matchCase);
    auto re = std::make_unique<RE2>(text.substr(1, text.size() - 2), opt);
    if (!re->ok()) return false;
    out->re = re.get();
    regexes.push_back(std::move(re));
    return true;
  }
  if (!matchCase) text = arena.Lower(text);
  if (text.starts_with("||")) {
    out->start = 2;
    text.remove_prefix(2);
  } else if (text.starts_with("|")) {
    out->start = 1;
    text.remove_prefix(1);
  }
  if (text.ends_with("|")) {
    out->end = true;
    text.remove_suffix(1);
  }
  out->floatFirst = text.starts_with("*");
  if (text.ends_with("*")) out->end = false;
  while (!text.empty() && text.front() == '*') text.remove_prefix(1);
  while (!text.empty() && text.back() == '*') text.remove_suffix(1);
  out->body = text;
  if (text.empty()) {
    out->start = 0;
    out->end = false;
    out->floatFirst = false;
  }
  return true;
}

bool Pattern::match(std::string_view addr, size_t hs, size_t he) const {
  if (re != nullptr) return RE2::PartialMatch(addr, *re);
  if (body.empty()) return true;
  if (floatFirst || start == 0) return placeFloating(addr, body, 0, 0, end);
  if (start == 1) return placeAnchored(addr, body, 0, end);
  if (placeAnchored(addr, body, hs, end)) return true;
  for (size_t i = hs; i < he; ++i) {
    if (addr[i] == '.' && placeAnchored(addr, body, i + 1, end)) return true;
  }
  return false;
}

std::string_view Pattern::hostKey() const {
  if (re != nullptr || start != 2 || floatFirst || body.empty()) return {};
  size_t bpos = 0;
  std::string_view first;
  nextSeg(body, &bpos, &first);
  size_t n = 0;
  while (n < first.size() && isHostChar(first[n])) ++n;
  if (n == 0) return {};
  bool followed = n < first.size() && std::string_view("/:?^").find(first[n]) != npos;
  std::string_view more;
  bool alone = n == first.size() && !nextSeg(body, &bpos, &more) && end;
  if (!followed && !alone) return {};
  std::string_view key = first.substr(0, n);
  while (!key.empty() && key.front() == '.') key.remove_prefix(1);
  while (!key.empty() && key.back() == '.') key.remove_suffix(1);
  if (key.find('.') == npos) return {};
  return key;
}

std::vector<std::string_view> Pattern::segs() const {
  std::vector<std::string_view> out;
  size_t bpos = 0;
  std::string_view s;
  while (nextSeg(body, &bpos, &s)) out.push_back(s);
  return out;
}

std::vector<std::string> Pattern::runs() const {
  std::vector<std::string> out;
  if (re != nullptr) return out;
  for (std::string_view seg : segs()) {
    while (true) {
      size_t cut = seg.find('^');
      std::string_view piece = seg.substr(0, cut);
      if (!piece.empty()) {
        std::string r(piece);
        for (char& c : r) c = LowerByte(c);
        out.push_back(std::move(r));
      }
      if (cut == npos) break;
      seg.remove_prefix(cut + 1);
    }
  }
  return out;
}

}  // namespace brisel::adfilter
