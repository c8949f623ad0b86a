#include "cmd/brisel/flags.h"

#include <variant>

#include <fmt/format.h>

namespace brisel::ui {
namespace {

struct Flag {
  std::string_view name;
  std::variant<std::string UiOptions::*, bool UiOptions::*> field;
  std::string_view defaultText, usage;
};

// The one table of the interface's flags, in alphabetical order.
const Flag kFlags[] = {
    {"background", &UiOptions::background, "", "start in the notification area with no window, for running at login"},
    {"blocked-launch", &UiOptions::blockedLaunch, "", "internal: explain that a launch was blocked, then exit"},
    {"config", &UiOptions::config, "", "settings file (default: the same one the engine uses)"},
    {"db", &UiOptions::db, "", "statistics database (default: the same one the engine uses)"},
    {"usage-db", &UiOptions::usageDB, "", "usage database (default: this account's own, under LOCALAPPDATA)"},
    {"verbose", &UiOptions::verbose, "", "enable debug logging"},
    {"view", &UiOptions::view, "dashboard",
     "screen to open on: dashboard, enforcement, activity, websites, apps, files, browsers, network, protection or "
     "settings. A tab can be named too, for example browsers:lock"},
};

const Flag* find(std::string_view name) {
  for (const Flag& f : kFlags)
    if (f.name == name) return &f;
  return nullptr;
}

bool parseBool(std::string_view v, bool* out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto t : kTrue)
    if (v == t) return *out = true, true;
  for (auto f : kFalse)
    if (v == f) return *out = false, true;
  return false;
}

}  // namespace

UiParse ParseFlags(const std::vector<std::string>& args) {
  UiParse p;
  size_t i = 0;
  for (; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a == "--") {
      i++;
      break;
    }
    if (a.size() < 2 || a[0] != '-') break;
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    const size_t eq = a.find('=');
    const std::string_view name = a.substr(0, eq);
    if (name == "h" || name == "help") return UiParse{UiParse::kHelp, "", {}};
    const Flag* f = find(name);
    if (!f) return UiParse{UiParse::kError, fmt::format("flag provided but not defined: -{}", name), {}};
    if (auto* b = std::get_if<bool UiOptions::*>(&f->field)) {
      bool v = true;
      if (eq != std::string_view::npos && !parseBool(a.substr(eq + 1), &v))
        return UiParse{UiParse::kError, fmt::format("invalid boolean value \"{}\" for -{}", a.substr(eq + 1), name), {}};
      p.opts.*(*b) = v;
      continue;
    }
    auto field = std::get<std::string UiOptions::*>(f->field);
    if (eq != std::string_view::npos) {
      p.opts.*field = std::string(a.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      p.opts.*field = args[++i];
    } else {
      return UiParse{UiParse::kError, fmt::format("flag needs an argument: -{}", name), {}};
    }
  }
  p.opts.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return p;
}

std::string FlagUsage() {
  std::string out = "Usage of brisel:\n";
  for (const Flag& f : kFlags) {
    const bool text = std::holds_alternative<std::string UiOptions::*>(f.field);
    out += fmt::format("  -{}{}\n    \t{}", f.name, text ? " string" : "", f.usage);
    if (!f.defaultText.empty()) out += fmt::format(" (default \"{}\")", f.defaultText);
    out += "\n";
  }
  return out;
}

}  // namespace brisel::ui
