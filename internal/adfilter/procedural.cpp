// Procedural selectors: the steps plain CSS cannot say (by text, by a
// descendant, an ancestor), parsed into the form the page script runs.

#include "internal/adfilter/cosmetic.h"
#include "internal/base/html_json.h"
#include "internal/base/number.h"

namespace brisel::adfilter {
namespace {

constexpr std::string_view kOpenings[] = {
    ":has-text(", ":contains(", ":-abp-contains(", ":-abp-has(", ":upward(", ":nth-ancestor(",
    ":xpath(", ":matches-css(", ":matches-css-before(", ":matches-css-after(", ":-abp-properties(",
    ":remove(", ":style(", ":min-text-length(", ":watch-attr(", ":matches-path(", ":others(", ":if(",
    ":if-not(", ":matches-attr(", ":matches-prop(", ":matches-media(", ":remove-attr(", ":remove-class(",
};

// The end of the quoted string that starts at pos, after its closing quote.
size_t skipQuoted(std::string_view s, size_t pos) {
  char q = s[pos];
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == q) {
      return i + 1;
    }
  }
  return npos;
}

size_t matchParen(std::string_view s, size_t pos) {
  int depth = 0;
  for (size_t i = pos; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"' || c == '\'') {
      size_t e = skipQuoted(s, i);
      if (e == npos) return npos;
      i = e - 1;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return npos;
}

size_t skipBracket(std::string_view s, size_t pos) {
  for (size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '"' || c == '\'') {
      size_t e = skipQuoted(s, i);
      if (e == npos) return npos;
      i = e - 1;
    } else if (c == ']') {
      return i + 1;
    }
  }
  return npos;
}

std::string_view pseudoName(std::string_view s, size_t pos) {
  size_t i = pos + 1;
  if (i < s.size() && s[i] == ':') ++i;
  while (i < s.size() && IsNameChar(s[i])) ++i;
  return s.substr(pos, i - pos);
}

bool validRegexArg(std::string_view t) {
  size_t last = t.rfind('/');
  if (!t.starts_with("/") || last < 2) return false;
  return t.substr(last + 1).find_first_not_of("imsu") == npos;
}

std::string_view unquote(std::string_view t) {
  if (t.size() > 1 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
    return t.substr(1, t.size() - 2);
  }
  return t;
}

enum class OpKind { kStep, kPlain, kRefused };

bool parseProc(std::string_view text, bool nested, ProcSel* out);

OpKind procOp(std::string_view name, std::string_view arg, ProcOp* op) {
  if (name == ":has" || name == ":-abp-has" || name == ":not") {
    if (!hasProceduralOp(arg)) return OpKind::kPlain;
    auto sub = std::make_shared<ProcSel>();
    if (!parseProc(arg, name != ":not", sub.get())) return OpKind::kRefused;
    op->Kind = name == ":not" ? "not" : "has";
    op->Sub = std::move(sub);
    return OpKind::kStep;
  }
  if (name == ":upward" || name == ":nth-ancestor") {
    std::string_view a = Trim(arg);
    std::string_view digits = a.starts_with("+") ? a.substr(1) : a;
    // A number counts levels (1 to 256, else refused); other text is a selector.
    auto n = ParseInt<int>(digits, 1, 256);
    if (n) {
      op->Kind = "up";
      op->N = *n;
      return OpKind::kStep;
    }
    if (Is(n.error(), ErrOutOfRange)) return OpKind::kRefused;
    if (name == ":nth-ancestor" || a.empty() || hasProceduralOp(a)) return OpKind::kRefused;
    op->Kind = "up";
    op->Up = std::string(a);
    return OpKind::kStep;
  }
  if (name == ":has-text" || name == ":contains" || name == ":-abp-contains") {
    std::string_view a = unquote(Trim(arg));
    if (a.empty() || (a.starts_with("/") && !validRegexArg(a))) return OpKind::kRefused;
    op->Kind = "text";
    op->Text = std::string(a);
    return OpKind::kStep;
  }
  for (std::string_view o : kOpenings) {
    if (o.size() == name.size() + 1 && o.starts_with(name)) return OpKind::kRefused;
  }
  return OpKind::kPlain;
}

bool parseProc(std::string_view text, bool nested, ProcSel* out) {
  std::string css;
  bool stepped = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      size_t e = skipQuoted(text, i);
      if (e == npos || stepped) return false;
      css.append(text.substr(i, e - i));
      i = e;
    } else if (c == ':') {
      std::string_view name = pseudoName(text, i);
      size_t after = i + name.size();
      if (after < text.size() && text[after] == '(') {
        size_t close = matchParen(text, after);
        if (close == npos) return false;
        std::string_view arg = text.substr(after + 1, close - after - 1);
        ProcOp op;
        OpKind k = procOp(name, arg, &op);
        if (k == OpKind::kRefused) return false;
        if (k == OpKind::kStep) {
          out->Ops.push_back(std::move(op));
          stepped = true;
        } else if (stepped) {
          return false;
        } else if (name == ":-abp-has") {
          css.append(":has(").append(arg).append(")");
        } else {
          css.append(text.substr(i, close + 1 - i));
        }
        i = close + 1;
      } else {
        if (stepped) return false;
        css.append(name);
        i = after;
      }
    } else if (c == '[') {
      size_t e = skipBracket(text, i);
      if (e == npos || stepped) return false;
      css.append(text.substr(i, e - i));
      i = e;
    } else if (stepped) {
      if (c != ' ') return false;
      ++i;
    } else {
      css += c;
      ++i;
    }
  }
  std::string_view t = Trim(css);
  if (!nested && !t.empty() && (t.front() == '>' || t.front() == '+' || t.front() == '~')) return false;
  out->CSS = std::string(t);
  return true;
}

void jsonString(std::string& out, std::string_view s) { out += HTMLSafeJSONString(s); }

void writeSel(std::string& out, const ProcSel& p) {
  out += "{\"c\":";
  jsonString(out, p.CSS);
  if (!p.Ops.empty()) {
    out += ",\"o\":[";
    for (size_t i = 0; i < p.Ops.size(); ++i) {
      const ProcOp& op = p.Ops[i];
      if (i > 0) out += ',';
      out += "{\"k\":";
      jsonString(out, op.Kind);
      if (!op.Text.empty()) out += ",\"t\":", jsonString(out, op.Text);
      if (op.Sub) out += ",\"s\":", writeSel(out, *op.Sub);
      if (op.N != 0) out += ",\"n\":" + std::to_string(op.N);
      if (!op.Up.empty()) out += ",\"u\":", jsonString(out, op.Up);
      out += '}';
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

bool hasProceduralOp(std::string_view s) {
  for (std::string_view o : kOpenings) {
    if (s.find(o) != npos) return true;
  }
  return false;
}

bool parseProcedural(std::string_view s, ProcSel* out) {
  *out = ProcSel{};
  if (!parseProc(Trim(s), false, out)) return false;
  return out->Ops.empty() || !out->CSS.empty();
}

std::string ScriptJSON(std::string_view s) {
  std::string out;
  jsonString(out, s);
  return out;
}

std::string ProcSelJSON(const ProcSel& p) {
  std::string out;
  writeSel(out, p);
  return out;
}

}  // namespace brisel::adfilter
