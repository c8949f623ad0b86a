#include "cmd/brisel-svc/flags.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "cmd/brisel-svc/flagrows.h"
#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/platform/folders.h"

namespace brisel::svc {
namespace {

// The words a boolean flag value may be: 1, t, T, true, TRUE or True for
// true; 0, f, F, false, FALSE or False for false.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

// A flag's number, in the flag syntax people know from Go's flag package:
// one leading '+' is allowed, a sign on an unsigned number is a syntax
// error, and the two messages are its own.
template <class T>
Result<T> parseDecimal(std::string_view s) {
  std::string_view digits = s;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const bool signedText = digits.starts_with('-');
  if (signedText && (std::is_unsigned_v<T> || s.starts_with('+'))) return Fail(Error("parse error"));
  auto v = ParseInt<T>(digits);
  if (!v) return Fail(Error(Is(v.error(), ErrOutOfRange) ? "value out of range" : "parse error"));
  return *v;
}

bool isZeroDefault(const FlagDef& f) {
  const std::string& d = f.defaultText;
  return d.empty() || d == "0" || d == "0s" || d == "false";
}

const char* kindName(FlagKind k) {
  switch (k) {
    case FlagKind::Text: return "string";
    case FlagKind::Int: return "int";
    case FlagKind::Uint: return "uint";
    case FlagKind::Duration: return "duration";
    case FlagKind::Bool: return "";
  }
  return "";
}

// A path flag's text as the path to open: Windows text (it holds a
// backslash or starts with a drive letter) through the machine's one
// translation, any other text as it is.
Result<std::string> machinePath(std::string_view text) {
  const bool windows = text.find('\\') != std::string_view::npos ||
                       (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':');
  if (!windows) return std::string(text);
  auto native = platform::ToNativePath(text);
  if (!native) return Fail(Wrapf(native.error(), "{} cannot be used as a path on this machine", Quote(text)));
  return native;
}

}  // namespace

FlagKind FlagDef::Kind() const {
  switch (field.index()) {
    case 0: return FlagKind::Text;
    case 1: return FlagKind::Bool;
    case 2: return FlagKind::Int;
    case 3: return FlagKind::Uint;
    default: return FlagKind::Duration;
  }
}

bool FlagDef::Given(const RunOpts& o) const {
  return std::visit(
      [&](auto f) {
        using T = std::remove_cvref_t<decltype(o.*f)>;
        if constexpr (std::is_same_v<T, std::string>) return !(o.*f).empty();
        else if constexpr (std::is_same_v<T, Duration>) return !(o.*f).IsZero();
        else return o.*f != T{};
      },
      field);
}

const std::vector<FlagDef>& Flags() {
  using namespace flagrows;
  static const std::vector<FlagDef> table =
      joined({engineRows, systemRows, settingsRows, protectionRows, blockRows, diagnosticRows});
  return table;
}

const FlagDef* FindFlag(std::string_view name) {
  static const std::map<std::string, const FlagDef*, std::less<>> index = [] {
    std::map<std::string, const FlagDef*, std::less<>> m;
    for (const FlagDef& f : Flags()) m.emplace(f.name, &f);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

const std::vector<std::string>& settingsFlags() {
  static const std::vector<std::string> names = {
      "provider",  "transport",    "upstream",      "bootstrap",      "timeout",
      "no-fallback", "listen",     "port",          "cache-size",     "no-filter",
      "groups",    "block",        "allow",         "block-mode",     "no-doh-guard",
      "list-file", "list-url",     "no-stats",      "no-query-log",   "retention",
      "max-rows",  "safe-search",  "unblock-delay", "apply-dns",      "dns-adapters",
      "dns-watch-interval", "dns-health-interval"};
  return names;
}

Status SetFlag(const FlagDef& f, std::string_view value, RunOpts* o) {
  return std::visit(
      [&](auto field) -> Status {
        using T = std::remove_reference_t<decltype(o->*field)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (!f.path) {
            o->*field = std::string(value);
            return Ok();
          }
          auto p = machinePath(value);
          if (!p) return Fail(p.error());
          o->*field = std::move(*p);
        } else if constexpr (std::is_same_v<T, bool>) {
          auto b = parseBool(value);
          if (!b) return Fail(Errorf("parse error"));
          o->*field = *b;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          auto v = parseDecimal<int64_t>(value);
          if (!v) return Fail(v.error());
          o->*field = *v;
        } else if constexpr (std::is_same_v<T, uint16_t>) {
          // A port beyond 65535 is refused rather than narrowed to another.
          auto v = parseDecimal<uint64_t>(value);
          if (!v) return Fail(v.error());
          if (*v > 65535) return Fail(Errorf("a port is at most 65535"));
          o->*field = static_cast<uint16_t>(*v);
        } else {
          auto d = Duration::Parse(value);
          if (!d) return Fail(d.error());
          o->*field = *d;
        }
        return Ok();
      },
      f.field);
}

RunOpts DefaultOptions() {
  RunOpts o;
  for (const FlagDef& f : Flags()) {
    if (f.Kind() == FlagKind::Bool || f.defaultText.empty()) continue;
    (void)SetFlag(f, f.defaultText, &o);
  }
  return o;
}

namespace {

// Of the commands that take a duration and were given one that is not
// positive, the one of the lowest rank, or null.
const FlagDef* notPositive(const RunOpts& o) {
  const FlagDef* first = nullptr;
  for (const FlagDef& f : Flags()) {
    if (!f.command || f.command->example.empty() || !o.explicit_.count(f.name)) continue;
    auto field = std::get_if<Duration RunOpts::*>(&f.field);
    if (!field || o.**field > Duration(0)) continue;
    if (!first || f.command->rank < first->command->rank) first = &f;
  }
  return first;
}

// Of the commands that take a text and were given an empty one, the one of
// the lowest rank, or null: an empty text reads as "not given", so the
// engine would start in the foreground in the command's place.
const FlagDef* emptyText(const RunOpts& o) {
  const FlagDef* first = nullptr;
  for (const FlagDef& f : Flags()) {
    if (!f.command || f.Kind() != FlagKind::Text || !o.explicit_.count(f.name) || f.Given(o)) continue;
    if (!first || f.command->rank < first->command->rank) first = &f;
  }
  return first;
}

}  // namespace

ParseOutcome Parse(const std::vector<std::string>& args) {
  ParseOutcome out;
  out.opts = DefaultOptions();
  auto fail = [&](std::string complaint) {
    out.kind = ParseOutcome::kError;
    out.complaint = std::move(complaint);
    return out;
  };
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    // Every command and setting is a flag: a word alone, a lone "-" or
    // "--" (after which a word would be taken as the start of something
    // else) must not fall through to the foreground engine, which runs
    // when no command is given.
    if (a.size() < 2 || a[0] != '-' || a == "--") {
      return fail(fmt::format("{} is not a flag, and brisel-svc takes nothing but flags (its commands are flags too, "
                              "such as -service status; -help lists them)",
                              Quote(a)));
    }
    size_t dashes = 1;
    if (a[1] == '-') dashes = 2;
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + std::string(a));
    std::string_view name = body;
    std::optional<std::string_view> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    const FlagDef* f = FindFlag(name);
    if (!f) {
      if (name == "h" || name == "help") {
        out.kind = ParseOutcome::kHelp;
        return out;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (f->Kind() == FlagKind::Bool) {
      if (!value) value = "true";
      if (!SetFlag(*f, *value, &out.opts)) {
        return fail("invalid boolean value " + Quote(*value) + " for -" + std::string(name) + ": parse error");
      }
    } else {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
        value = args[++i];
      }
      if (Status st = SetFlag(*f, *value, &out.opts); !st) {
        return fail("invalid value " + Quote(*value) + " for flag -" + std::string(name) + ": " +
                    st.error().Message());
      }
    }
    out.opts.explicit_.insert(f->name);
  }
  if (const FlagDef* f = notPositive(out.opts)) {
    return fail(fmt::format("-{} needs a positive duration, for example -{} {}", f->name, f->name, f->command->example));
  }
  if (const FlagDef* f = emptyText(out.opts)) {
    return fail(fmt::format("-{} needs a value, and the one given is empty; -help says what it takes", f->name));
  }
  return out;
}

std::string Usage(std::string_view program) {
  std::vector<const FlagDef*> sorted;
  for (const FlagDef& f : Flags()) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const FlagDef* a, const FlagDef* b) { return a->name < b->name; });
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const FlagDef* f : sorted) {
    out += "  -" + f->name;
    if (const char* kind = kindName(f->Kind()); *kind) out += std::string(" ") + kind;
    out += "\n    \t" + f->usage;
    if (!isZeroDefault(*f)) {
      out += f->Kind() == FlagKind::Text ? " (default " + Quote(f->defaultText) + ")"
                                         : " (default " + f->defaultText + ")";
    }
    out += "\n";
  }
  out += "\nEvery command and setting is a flag: a word that is not one (\"status\", a lone - or --) is refused, "
         "with exit code 2.\nWith no command the engine runs in the foreground until interrupted. It does not start "
         "while another\nengine holds this machine's DNS (the service, on any address), nor on a folder of Brisel's "
         "that leads\noutside the simulated machine; it says why and changes nothing. Taking over DNS "
         "(system_dns.apply,\n-apply-dns) needs an administrator.\n";
  return out;
}

}  // namespace brisel::svc
