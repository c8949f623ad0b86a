// The tokenizers of markup.h: the states of a browser's HTML tokenizer that
// decide where a tag is (data, tag open, tag name, attribute names and
// values, comments, doctypes, bogus comments, RCDATA, RAWTEXT, script data
// with its escaped and double-escaped states, plaintext), without building
// anything but the tokens' places.
#include "internal/webproxy/markup.h"

#include "internal/base/text.h"

namespace brisel::webproxy {
namespace {

constexpr size_t npos = std::string_view::npos;

bool Space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameFold(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// Where a comment opened at `at` ends ("<!-->" and "<!--->" at once, else
// at "-->" or "--!>"); npos when the page ends inside it.
size_t CommentEnd(std::string_view page, size_t at) {
  if (page.substr(at + 4, 1) == ">") return at + 5;
  if (page.substr(at + 4, 2) == "->") return at + 6;
  size_t a = page.find("-->", at + 4), b = page.find("--!>", at + 4);
  if (a == npos && b == npos) return npos;
  return a < b ? a + 3 : b + 4;
}

// A token running to the first ">" from `from` (a bogus comment or a
// doctype), or to the page's end.
void ToGreater(std::string_view page, size_t from, MarkupToken* t) {
  size_t gt = page.find('>', from);
  t->closed = gt != npos;
  t->to = gt == npos ? page.size() : gt + 1;
}

enum class Raw { kNone, kText, kScript, kPlain };

Raw RawKind(std::string_view name) {
  if (name == "script") return Raw::kScript;
  if (name == "plaintext") return Raw::kPlain;
  for (std::string_view n : {"title", "textarea", "style", "xmp", "iframe", "noembed", "noframes", "noscript"}) {
    if (name == n) return Raw::kText;
  }
  return Raw::kNone;
}

}  // namespace

bool MarkupToken::blank(std::string_view page) const {
  if (kind != kText) return false;
  for (size_t i = from; i < to; i++) {
    if (!Space(page[i])) return false;
  }
  return true;
}

std::string_view localName(std::string_view name) {
  size_t colon = name.find(':');
  return colon == npos ? name : name.substr(colon + 1);
}

bool HTMLTokens::endTagAt(size_t at, std::string_view name) const {
  const size_t after = at + 2 + name.size();
  return after < page_.size() && page_[at] == '<' && page_[at + 1] == '/' &&
         SameFold(page_.substr(at + 2, name.size()), name) &&
         (Space(page_[after]) || page_[after] == '/' || page_[after] == '>');
}

// RCDATA and RAWTEXT: only the element's own end tag ends its content.
size_t HTMLTokens::rawEnd(size_t from) const {
  for (size_t at = page_.find("</", from); at != npos; at = page_.find("</", at + 1)) {
    if (endTagAt(at, raw_)) return at;
  }
  return page_.size();
}

// Script data: "<!--" escapes it, and within that a "<script" makes even
// "</script>" part of the script until "-->" or a second "</script>".
size_t HTMLTokens::scriptEnd(size_t from) const {
  // Each escaped state is followed by its own after one and after two dashes.
  enum { kData, kEsc, kEscDash, kEscDashDash, kDbl, kDblDash, kDblDashDash } s = kData;
  // The letters of a tag name after "<" or "</" at p, and whether they
  // spell "script" followed by what ends a name.
  auto named = [&](size_t p, size_t* after) {
    size_t q = p;
    while (q < page_.size() && Alpha(page_[q])) q++;
    *after = q;
    return q < page_.size() && (Space(page_[q]) || page_[q] == '/' || page_[q] == '>') &&
           SameFold(page_.substr(p, q - p), "script");
  };
  size_t p = from;
  while (p < page_.size()) {
    const char c = page_[p];
    switch (s) {
      case kData:
        if (c == '<' && endTagAt(p, "script")) return p;
        if (c == '<' && page_.substr(p, 4) == "<!--") {
          s = kEscDashDash;
          p += 4;
          continue;
        }
        break;
      case kEsc:
      case kEscDash:
      case kEscDashDash:
      case kDbl:
      case kDblDash:
      case kDblDashDash: {
        // Escaped and escaped twice read alike: "-->" ends either, and a
        // "<script" (once escaped) or a "</script" (twice) moves to the
        // other; only once escaped does "</script>" end the script.
        const bool twice = s >= kDbl;
        const auto base = twice ? kDbl : kEsc;
        if (c == '<') {
          if (!twice && endTagAt(p, "script")) return p;
          s = base;
          size_t after = 0;
          if (p + 1 < page_.size() && (twice ? page_[p + 1] == '/' : Alpha(page_[p + 1]))) {
            if (named(p + (twice ? 2 : 1), &after)) {
              s = twice ? kEsc : kDbl;
              p = after + 1;
              continue;
            }
            p = after < page_.size() && (Space(page_[after]) || page_[after] == '/' || page_[after] == '>')
                    ? after + 1
                    : after;
            continue;
          }
        } else if (c == '-') {
          s = static_cast<decltype(s)>(s == base ? base + 1 : base + 2);
        } else if (c == '>' && s == base + 2) {
          s = kData;
        } else {
          s = base;
        }
        break;
      }
    }
    p++;
  }
  return page_.size();
}

// A start or end tag from its "<": name, attributes (a quoted value runs
// to its closing quote whatever it holds), and the ">" that ends it.
bool HTMLTokens::tag(size_t lt, bool end, MarkupToken* t) {
  t->kind = end ? MarkupToken::kEndTag : MarkupToken::kStartTag;
  t->from = lt;
  size_t p = lt + (end ? 2 : 1);
  while (p < page_.size() && !Space(page_[p]) && page_[p] != '/' && page_[p] != '>') t->name += Lower(page_[p++]);
  auto finish = [&](size_t to, bool closed) {
    t->to = to;
    t->closed = closed;
    at_ = to;
    if (closed && !end) {
      const Raw raw = RawKind(t->name);
      if (raw != Raw::kNone) raw_ = t->name;
    }
    return true;
  };
  for (;;) {
    while (p < page_.size() && Space(page_[p])) p++;
    if (p >= page_.size()) return finish(page_.size(), false);
    if (page_[p] == '>') return finish(p + 1, true);
    if (page_[p] == '/') {
      p++;
      if (p < page_.size() && page_[p] == '>') {
        t->selfClosing = true;
        return finish(p + 1, true);
      }
      continue;
    }
    // An attribute's name; its first character may be "=".
    MarkupAttribute a;
    const size_t nameFrom = p++;
    while (p < page_.size() && !Space(page_[p]) && page_[p] != '/' && page_[p] != '>' && page_[p] != '=') p++;
    for (size_t i = nameFrom; i < p; i++) a.name += Lower(page_[i]);
    while (p < page_.size() && Space(page_[p])) p++;
    if (p >= page_.size()) return finish(page_.size(), false);
    if (page_[p] == '=') {
      p++;
      while (p < page_.size() && Space(page_[p])) p++;
      if (p >= page_.size()) return finish(page_.size(), false);
      const char q = page_[p];
      if (q == '"' || q == '\'') {
        size_t close = page_.find(q, p + 1);
        if (close == npos) return finish(page_.size(), false);
        a.from = p;
        a.to = close + 1;
        a.value = page_.substr(p + 1, close - p - 1);
        p = close + 1;
      } else if (q != '>') {
        size_t close = p;
        while (close < page_.size() && !Space(page_[close]) && page_[close] != '>') close++;
        if (close >= page_.size()) return finish(page_.size(), false);
        a.from = p;
        a.to = close;
        a.value = page_.substr(p, close - p);
        p = close;
      }
    }
    t->attrs.push_back(std::move(a));
  }
}

bool HTMLTokens::next(MarkupToken* t) {
  *t = MarkupToken{};
  if (!raw_.empty()) {
    const size_t from = at_;
    const Raw raw = RawKind(raw_);
    const size_t end = raw == Raw::kPlain ? page_.size() : raw == Raw::kScript ? scriptEnd(from) : rawEnd(from);
    raw_.clear();
    if (end > from) {
      t->kind = MarkupToken::kRawText;
      t->from = from;
      t->to = at_ = end;
      t->closed = end < page_.size();
      return true;
    }
  }
  if (at_ >= page_.size()) return false;
  const size_t from = at_;
  for (size_t p = from;;) {
    size_t lt = page_.find('<', p);
    if (lt == npos || lt + 1 >= page_.size()) {
      t->kind = MarkupToken::kText;
      t->from = from;
      t->to = at_ = page_.size();
      return true;
    }
    const char c = page_[lt + 1];
    const bool markup = Alpha(c) || c == '!' || c == '?' || (c == '/' && lt + 2 < page_.size());
    if (!markup) {
      p = lt + 1;
      continue;
    }
    if (lt > from) {
      t->kind = MarkupToken::kText;
      t->from = from;
      t->to = at_ = lt;
      return true;
    }
    break;
  }
  // Markup at from.
  t->from = from;
  const std::string_view rest = page_.substr(from);
  if (Alpha(rest[1])) return tag(from, false, t);
  if (rest[1] == '/' && Alpha(rest[2])) return tag(from, true, t);
  t->kind = MarkupToken::kComment;
  if (HasPrefix(rest, "<!--")) {
    const size_t end = CommentEnd(page_, from);
    t->closed = end != npos;
    t->to = end == npos ? page_.size() : end;
  } else if (rest.size() >= 9 && SameFold(rest.substr(2, 7), "doctype")) {
    t->kind = MarkupToken::kDoctype;
    ToGreater(page_, from + 9, t);
  } else if (HasPrefix(rest, "</>")) {
    t->to = from + 3;  // an empty end tag is dropped
  } else {
    // "<!" of another kind (a CDATA section among HTML too), "<?" and
    // "</" before anything but a letter: a bogus comment to the next ">".
    ToGreater(page_, from + 2, t);
  }
  at_ = t->to;
  return true;
}

namespace {

// Past a quoted string starting at p, or npos when it does not end.
size_t PastQuoted(std::string_view page, size_t p) {
  size_t close = page.find(page[p], p + 1);
  return close == npos ? npos : close + 1;
}

// The end of a doctype opened at `from`: its ">" outside quotes and
// outside its internal subset, whose declarations may hold ">" of their
// own.
size_t DoctypeEnd(std::string_view page, size_t from) {
  bool subset = false;
  for (size_t p = from + 9; p < page.size();) {
    const char c = page[p];
    if (c == '"' || c == '\'') {
      p = PastQuoted(page, p);
      if (p == npos) return npos;
    } else if (subset && HasPrefix(page.substr(p), "<!--")) {
      size_t end = page.find("-->", p + 4);
      if (end == npos) return npos;
      p = end + 3;
    } else if (subset && HasPrefix(page.substr(p), "<?")) {
      size_t end = page.find("?>", p + 2);
      if (end == npos) return npos;
      p = end + 2;
    } else if (c == '[') {
      subset = true;
      p++;
    } else if (c == ']') {
      subset = false;
      p++;
    } else if (c == '>' && !subset) {
      return p + 1;
    } else {
      p++;
    }
  }
  return npos;
}

}  // namespace

bool XMLTokens::next(MarkupToken* t) {
  *t = MarkupToken{};
  if (at_ >= page_.size()) return false;
  const size_t from = at_;
  t->from = from;
  if (page_[from] != '<') {
    size_t lt = page_.find('<', from);
    t->to = at_ = lt == npos ? page_.size() : lt;
    return true;
  }
  const std::string_view rest = page_.substr(from);
  auto upTo = [&](std::string_view end, size_t skip) {
    size_t at = page_.find(end, from + skip);
    t->closed = at != npos;
    t->to = at_ = at == npos ? page_.size() : at + end.size();
    return true;
  };
  if (HasPrefix(rest, "<?")) {
    t->kind = MarkupToken::kComment;
    return upTo("?>", 2);
  }
  if (HasPrefix(rest, "<!--")) {
    t->kind = MarkupToken::kComment;
    return upTo("-->", 4);
  }
  if (HasPrefix(rest, "<![CDATA[")) {
    t->kind = MarkupToken::kRawText;
    return upTo("]]>", 9);
  }
  if (HasPrefix(rest, "<!DOCTYPE")) {
    t->kind = MarkupToken::kDoctype;
    const size_t end = DoctypeEnd(page_, from);
    t->closed = end != npos;
    t->to = at_ = end == npos ? page_.size() : end;
    return true;
  }
  if (HasPrefix(rest, "<!")) {
    t->kind = MarkupToken::kComment;
    return upTo(">", 2);
  }
  const bool end = HasPrefix(rest, "</");
  t->kind = end ? MarkupToken::kEndTag : MarkupToken::kStartTag;
  size_t p = from + (end ? 2 : 1);
  while (p < page_.size() && !Space(page_[p]) && page_[p] != '/' && page_[p] != '>') t->name += page_[p++];
  for (;;) {
    while (p < page_.size() && Space(page_[p])) p++;
    if (p >= page_.size()) break;
    const char c = page_[p];
    if (c == '>') {
      t->to = at_ = p + 1;
      return true;
    }
    if (c == '/' && p + 1 < page_.size() && page_[p + 1] == '>') {
      t->selfClosing = true;
      t->to = at_ = p + 2;
      return true;
    }
    if (c == '"' || c == '\'') {
      // A value: the attribute's name came before it.
      const size_t past = PastQuoted(page_, p);
      if (past == npos) break;
      if (!t->attrs.empty() && t->attrs.back().to == 0) {
        MarkupAttribute& a = t->attrs.back();
        a.from = p;
        a.to = past;
        a.value = page_.substr(p + 1, past - p - 2);
      }
      p = past;
      continue;
    }
    if (c == '=' || c == '/') {
      p++;
      continue;
    }
    MarkupAttribute a;
    const size_t nameFrom = p;
    while (p < page_.size() && !Space(page_[p]) && page_[p] != '=' && page_[p] != '>' && page_[p] != '/' &&
           page_[p] != '"' && page_[p] != '\'') {
      p++;
    }
    a.name = std::string(page_.substr(nameFrom, p - nameFrom));
    t->attrs.push_back(std::move(a));
  }
  t->closed = false;
  t->to = at_ = page_.size();
  return true;
}

}  // namespace brisel::webproxy
