// The simulated netsh: the "advfirewall firewall" context (add, delete and
// show rules; "interface" is in sim_netsh_interface.cpp) over the machine's
// firewall rules, kept in
// "firewall/rules.json" under the machine root. Output and exit codes are
// those of Windows' netsh: "Ok." on success, "No rules match the specified
// criteria." with exit code 1 when a delete or show finds nothing. A script
// may switch the display language to German ("de-DE"), in which netsh's
// labels and messages are German, as on a German Windows.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_programs.h"
#include "internal/platform/sim_store.h"

namespace brisel::platform::sim {
namespace {

const SimStore& Rules() {
  static const SimStore store("firewall/rules.json");
  return store;
}

const SimStore& Language() {
  static const SimStore store("script/language.json");
  return store;
}

bool German() {
  auto state = Language().Load();
  return state && state->value("tag", "") == "de-DE";
}

// netsh's text in the machine's display language: the English text, or its
// German form on a German machine.
std::string Say(std::string_view english) {
  static const std::pair<std::string_view, std::string_view> kGerman[] = {
      {"Rule Name", "Regelname"},
      {"Enabled", "Aktiviert"},
      {"Direction", "Richtung"},
      {"Profiles", "Profile"},
      {"Grouping", "Gruppierung"},
      {"LocalIP", "Lokale IP"},
      {"RemoteIP", "Remote-IP"},
      {"Protocol", "Protokoll"},
      {"LocalPort", "Lokaler Port"},
      {"RemotePort", "Remoteport"},
      {"Edge traversal", "Edgeausnahme"},
      {"Program", "Programm"},
      {"Action", "Aktion"},
      {"No rules match the specified criteria.", "Keine Regeln entsprechen den angegebenen Kriterien."},
      {"Deleted {} rule(s).", "{} Regel(n) gelöscht."},
  };
  if (German()) {
    for (const auto& [en, de] : kGerman) {
      if (en == english) return std::string(de);
    }
  }
  return std::string(english);
}

// A fresh machine is not without rules: Windows ships outbound rules of its
// own, so a listing of every outbound rule never comes back empty.
Json BuiltinRules() {
  Json rules = Json::array();
  rules.push_back({{"name", "Core Networking - DNS (UDP-Out)"}, {"dir", "out"}, {"action", "allow"},
                   {"protocol", "UDP"}, {"remoteport", "53"}});
  rules.push_back({{"name", "Core Networking - Dynamic Host Configuration Protocol (DHCP-Out)"},
                   {"dir", "out"}, {"action", "allow"}, {"protocol", "UDP"}, {"localport", "68"},
                   {"remoteport", "67"}});
  return rules;
}

// The rules of the state, the built-in ones when none were ever stored.
Json& RulesOf(Json& state) {
  if (!state.contains("rules") || !state["rules"].is_array()) state["rules"] = BuiltinRules();
  return state["rules"];
}

// The key=value arguments after the command words; keys lower-cased.
struct Params {
  std::vector<std::pair<std::string, std::string>> kv;
  bool verbose = false;
  const std::string* Get(std::string_view key) const {
    for (const auto& [k, v] : kv) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

bool ParseParams(const std::vector<std::string>& args, size_t from, Params* p) {
  for (size_t i = from; i < args.size(); i++) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) {
      if (EqualFold(args[i], "verbose")) {
        p->verbose = true;
        continue;
      }
      return false;
    }
    p->kv.emplace_back(ToLower(args[i].substr(0, eq)), args[i].substr(eq + 1));
  }
  return true;
}

int NotFound(const std::vector<std::string>& args, std::string* out) {
  *out += "The following command was not found: " + JoinStrings(args, " ") + ".\r\n";
  return 1;
}

int NoMatch(std::string* out) {
  *out += "\r\n" + Say("No rules match the specified criteria.") + "\r\n\r\n";
  return 1;
}

int Invalid(std::string* out, const std::string& what) {
  *out += "\r\nA specified value is not valid.\r\n\r\nUsage: " + what + "\r\n";
  return 1;
}

// Whether a stored rule is selected by name (or name=all) and the optional
// dir and protocol of the command.
bool Selected(const Json& rule, const Params& p) {
  const std::string* name = p.Get("name");
  if (!name) return false;
  if (!EqualFold(*name, "all") && !EqualFold(rule.value("name", ""), *name)) return false;
  if (const std::string* dir = p.Get("dir"); dir && !EqualFold(rule.value("dir", ""), *dir)) return false;
  if (const std::string* proto = p.Get("protocol");
      proto && !EqualFold(rule.value("protocol", "any"), *proto)) {
    return false;
  }
  return true;
}

std::string Capital(std::string s) {
  s = ToLower(s);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string Field(const Json& rule, const char* key, const char* dflt) {
  std::string v = rule.value(key, "");
  return v.empty() ? dflt : v;
}

void Describe(const Json& r, bool verbose, std::string* out) {
  auto line = [&](const std::string& label, const std::string& value) {
    std::string l = Say(label) + ":";
    l.resize(std::max<size_t>(l.size() + 1, 38), ' ');
    *out += l + value + "\r\n";
  };
  line("Rule Name", r.value("name", ""));
  *out += std::string(70, '-') + "\r\n";
  line("Enabled", EqualFold(Field(r, "enable", "yes"), "no") ? "No" : "Yes");
  line("Direction", EqualFold(r.value("dir", ""), "in") ? "In" : "Out");
  line("Profiles", "Domain,Private,Public");
  line("Grouping", "");
  line("LocalIP", Capital(Field(r, "localip", "any")) == "Any" ? "Any" : r.value("localip", ""));
  line("RemoteIP", Capital(Field(r, "remoteip", "any")) == "Any" ? "Any" : r.value("remoteip", ""));
  std::string proto = Field(r, "protocol", "any");
  line("Protocol", EqualFold(proto, "any") ? "Any" : ToUpper(proto));
  if (!EqualFold(proto, "any") && !EqualFold(proto, "icmpv4") && !EqualFold(proto, "icmpv6")) {
    line("LocalPort", Capital(Field(r, "localport", "any")) == "Any" ? "Any" : r.value("localport", ""));
    line("RemotePort", Capital(Field(r, "remoteport", "any")) == "Any" ? "Any" : r.value("remoteport", ""));
  }
  line("Edge traversal", "No");
  if (verbose && !r.value("program", "").empty()) line("Program", r.value("program", ""));
  line("Action", Capital(r.value("action", "")));
  *out += "\r\n";
}

int AddRule(const Params& p, std::string* out) {
  const std::string* name = p.Get("name");
  const std::string* dir = p.Get("dir");
  const std::string* action = p.Get("action");
  const char* usage = "add rule name=<string> dir=in|out action=allow|block|bypass [...]";
  if (!name || name->empty() || EqualFold(*name, "all") || !dir || !action) return Invalid(out, usage);
  if (!EqualFold(*dir, "in") && !EqualFold(*dir, "out")) return Invalid(out, usage);
  if (!EqualFold(*action, "allow") && !EqualFold(*action, "block") && !EqualFold(*action, "bypass")) {
    return Invalid(out, usage);
  }
  Json rule = Json::object();
  for (const auto& [k, v] : p.kv) rule[k] = (k == "dir" || k == "action") ? ToLower(v) : v;
  auto st = Rules().Update([&](Json& state) -> Status {
    RulesOf(state).push_back(rule);
    return Ok();
  });
  if (!st) {
    *out += "An error occurred while saving the rule: " + st.error().Message() + "\r\n";
    return 1;
  }
  *out += "Ok.\r\n\r\n";
  return 0;
}

int DeleteRule(const Params& p, std::string* out) {
  if (!p.Get("name")) return Invalid(out, "delete rule name=<string> [dir=in|out] [...]");
  int deleted = 0;
  auto st = Rules().Update([&](Json& state) -> Status {
    Json kept = Json::array();
    for (const Json& r : RulesOf(state)) {
      if (Selected(r, p)) {
        deleted++;
      } else {
        kept.push_back(r);
      }
    }
    state["rules"] = kept;
    return Ok();
  });
  if (!st) {
    *out += "An error occurred while deleting rules: " + st.error().Message() + "\r\n";
    return 1;
  }
  if (deleted == 0) return NoMatch(out);
  *out += "\r\n" + ReplaceAll(Say("Deleted {} rule(s)."), "{}", std::to_string(deleted)) + "\r\nOk.\r\n\r\n";
  return 0;
}

int ShowRule(const Params& p, std::string* out) {
  if (!p.Get("name")) return Invalid(out, "show rule name=all|<string> [dir=in|out] [verbose]");
  auto state = Rules().Load();
  if (!state) {
    *out += "An error occurred while reading rules: " + state.error().Message() + "\r\n";
    return 1;
  }
  int shown = 0;
  std::string text = "\r\n";
  for (const Json& r : RulesOf(*state)) {
    if (!Selected(r, p)) continue;
    Describe(r, p.verbose, &text);
    shown++;
  }
  if (shown == 0) return NoMatch(out);
  *out += text + "Ok.\r\n\r\n";
  return 0;
}

}  // namespace

int Netsh(const std::vector<std::string>& args, std::string* out) {
  auto word = [&](size_t i, std::string_view w) { return i < args.size() && EqualFold(args[i], w); };
  if (word(0, "interface")) {
    int code = NetshInterface(args, out);
    return code < 0 ? NotFound(args, out) : code;
  }
  if (!word(0, "advfirewall") || !word(1, "firewall") || !word(3, "rule")) return NotFound(args, out);
  Params p;
  if (!ParseParams(args, 4, &p)) return NotFound(args, out);
  if (word(2, "add")) return AddRule(p, out);
  if (word(2, "delete")) return DeleteRule(p, out);
  if (word(2, "show")) return ShowRule(p, out);
  return NotFound(args, out);
}

Program FindProgram(std::string_view image) {
  if (image == "netsh.exe") return &Netsh;
  if (image == "netstat.exe") return &Netstat;
  if (image == "tasklist.exe") return &Tasklist;
  return nullptr;
}

}  // namespace brisel::platform::sim

namespace brisel::platform::script {

Status SetDisplayLanguage(const std::string& tag) {
  return sim::Language().Update([&](Json& state) -> Status {
    state["tag"] = tag;
    return Ok();
  });
}

Result<std::vector<FirewallRule>> FirewallRules() {
  auto state = sim::Rules().Load();
  if (!state) return Fail(state.error());
  std::vector<FirewallRule> out;
  for (const Json& r : sim::RulesOf(*state)) {
    FirewallRule rule;
    for (const auto& [k, v] : r.items()) rule.push_back(k + "=" + v.get<std::string>());
    out.push_back(std::move(rule));
  }
  return out;
}

}  // namespace brisel::platform::script
