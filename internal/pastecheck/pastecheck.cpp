#include "internal/pastecheck/pastecheck.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <vector>

namespace brisel::pastecheck {
namespace {

// Command-like beginnings, each with what must follow it (a regular
// expression, empty when anything may) so that a price, a note in brackets
// or a style sheet's nesting is not taken for PowerShell.
struct Beginning {
  std::string_view start, follows;
};
constexpr Beginning kBeginnings[] = {
    {"iex", ""}, {"irm", ""}, {"iwr", ""}, {"invoke-", ""}, {"(", ""}, {"start-process", ""}, {"saps", ""},
    // A variable ("$x", "${x}", "$(...)"), not a price ("$129.99").
    {"$", R"([a-z_{(])"},
    // A type name ("[convert]::", "[char[]]"), not a note ("[order #5521]").
    {"[", R"([a-z_][\w.]*(?:\[[\w.,\s]*\])*\])"},
    // The call operator before what it calls, not a style sheet's nesting
    // ("&::after", "&:hover").
    {"&", R"(\s*[^\s:#&])"},
};
constexpr std::string_view kPrograms[] = {
    "powershell", "pwsh", "cmd", "mshta", "msiexec", "rundll32", "regsvr32", "wscript", "cscript", "certutil",
    "bitsadmin", "conhost", "curl", "finger", "start", "forfiles",
    // Programs that start whatever command one of their options holds.
    "wmic", "schtasks", "pcalua", "scriptrunner", "syncappvpublishingserver",
    // Windows' own programs that fetch a web address.
    "certreq", "desktopimgdownldr", "mpcmdrun", "start-bitstransfer",
    // PowerShell's aliases that fetch, run a script block, or name iex anew.
    "wget", "icm", "sajb", "start-job", "sal", "set-alias", "nal", "new-alias"};

// A switch: a dash or slash after a space, a quote, a bracket or a comma
// (Start-Process passes its arguments as quoted lists).
#define SWITCH R"((?:^|[\s'"(,])[-/])"
// A web address given by number: dotted, as one decimal or hex number, or
// dotted with hex parts, all of which Windows reads as an address.
#define NUMERIC_HOST R"((?:[0-9]+(?:\.[0-9]+)*|0x[0-9a-fx.]+))"
// Tools that fetch from the web, and what runs what they fetched.
#define FETCH R"(\b(?:irm|iwr|invoke-restmethod|invoke-webrequest|curl(?:\.exe)?|wget|net\.webclient|downloadstring|downloaddata)\b)"
#define RUNNER R"((?:iex|invoke-expression|sh|bash|zsh|cmd|powershell|pwsh|python3?)\b)"
// What saves a download to a file.
#define SAVE R"((?:)" FETCH R"(|\bdownloadfile\b|\bstart-bitstransfer\b))"
// A program's file, as a later command starts it.
#define PROGRAM_FILE R"(\S*\.(?:exe|msi|bat|cmd|ps1|vbs|js|hta|scr)\b)"
// What ends one command and starts the next: cmd's and PowerShell's
// separators and a line end, as a terminal runs each line pasted into it;
// with the bracket of a group that starts there.
#define SEPARATOR R"([;&|\n]\s*\(?)"
// A program's file named in quotes, blanks and all.
#define QUOTED_FILE \
  R"re("[^"\n]*\.(?:exe|msi|bat|cmd|ps1|vbs|js|hta|scr)"|'[^'\n]*\.(?:exe|msi|bat|cmd|ps1|vbs|js|hta|scr)')re"
// A variable of cmd's standing for a command: %name%, or !name! as cmd /v
// expands it when the command runs.
#define CMD_VARIABLE R"(['"]?(?:%\w+%|!\w+!)(?:[\s'")]|$))"
// What a command runs: a program's file by its path or its bare name, as
// cmd runs one from the current folder, quoted or not, or a variable.
#define RUN_TARGET R"((?:['"]?(?:\.[\\/])?)" PROGRAM_FILE "|" QUOTED_FILE "|" CMD_VARIABLE ")"
// A command that runs the file it is given: cmd's call and start,
// PowerShell's ways to start a file, and the programs that run a script or
// an installer, with their options and values before it (start's title,
// PowerShell's -File, msiexec's /i); or PowerShell's call operator and
// dot-sourcing, which run what follows them at once (so cmd's "&& certutil
// -hashfile a.exe" is no call).
#define LAUNCHER                                                                   \
  R"((?:(?:call|start|start-process|saps|ii|invoke-item|)"                          \
  R"((?:cmd|powershell|pwsh|wscript|cscript|mshta|msiexec|rundll32|regsvr32)(?:\.exe)?)\s[^;&|\n]*?|[&.]\s+))"
// Windows' own programs that fetch whatever web address they are given.
#define FETCHER R"(\b(?:certutil|bitsadmin|start-bitstransfer|certreq|desktopimgdownldr|mpcmdrun)(?:\.exe)?\b)"
// A shell, as a program that starts others names it.
#define SHELL R"((?:powershell|pwsh|cmd|mshta|wscript|cscript)\b)"
// A window switch that hides the window.
#define HIDDEN_SWITCH SWITCH R"((?:w|wi|win|wind|windo|window|windows|windowst\w*)[\s:'",]+(?:h\w*|1)\b)"
// A download handed straight to a shell, however it is wrapped, or saved
// and then given to a shell to read as its input ("& cmd < a.txt").
#define DOWNLOAD_RUN                                                                                              \
  FETCH R"(.*\|\s*(?:sudo\s+)?)" RUNNER R"(|\b(?:iex|invoke-expression)\b.*)" FETCH R"(|)" FETCH \
      R"(.*\b(?:iex|invoke-expression)\b|\[scriptblock\]::create\s*\(.*)" FETCH R"(|)" FETCH                     \
      R"(.*[;&|\n]\s*(?:cmd|powershell|pwsh|sh|bash|zsh)(?:\.exe)?(?:\s+[-/]\S*)*\s*<)"
// A remark: PowerShell's "#" where a token starts, cmd's "rem", or "::" at
// the start of a line. A number sign before a number ("order #a1234",
// "(#44") or inside a word is no remark.
#define REMARK_HASH R"((?:^|[\s;|)}'"])#[a-z_]*)"
// What a fake verification note says: a check mark, or words about proving
// one is a person ("confirm you are", not "confirm the version").
#define NOTE_WORDS                                                                                    \
  R"((?:robot|captcha|verif|human|cloudflare|ray id|confirm(?:s|ed|ing)?\s+(?:that\s+)?(?:you|your)\b|)" \
  R"(confirmation\s+(?:id|code|hash|uid|number)|\x{2705}|\x{2714}|\x{2713}))"
#define NOTE                                                                                 \
  REMARK_HASH NOTE_WORDS "|" REMARK_HASH R"([^\w].*)" NOTE_WORDS R"(|(?:^|\s)::.*)" NOTE_WORDS \
      R"(|\brem\b.*)" NOTE_WORDS
// PowerShell started where a program starts: at the start, or after a
// quote, an "=", a bracket or a command separator.
#define POWERSHELL_STARTED R"((?:^|[\s'"=(;&|,])(?:powershell|pwsh)(?:\.exe)?\b.*)"

struct Pattern {
  std::string_view reason, expr;
};
// Tried in order; the first that matches anywhere gives the reason.
constexpr Pattern kPatterns[] = {
    {kHiddenReason, HIDDEN_SWITCH R"(|\bstart\s+(?:""\s+)?/min\s+['"]?)" SHELL},
    {"carries its payload encoded, so it cannot be read",
     SWITCH R"((?:e|ec|en|enc|enco|encod|encode|encoded\w*)[\s:]+['"]?[a-z0-9+/=]{20,})"},
    {"decodes a hidden payload", R"(frombase64string)"},
    {"starts a console with no window", R"(conhost(?:\.exe)?\s.*--headless)"},
    {"has mshta run a script from the web", R"(mshta(?:\.exe)?\s.*(?:https?:|\\\\|javascript:|vbscript:))"},
    {"installs a program straight from the web", R"(msiexec(?:\.exe)?\s.*(?:https?://|\\\\))"},
    {"loads code from another machine", R"((?:rundll32|regsvr32)(?:\.exe)?\s.*(?:\\\\|https?:|javascript:|/i:))"},
    {"has a system tool download a file",
     R"(certutil(?:\.exe)?\s.*[-/](?:urlcache|decode)|bitsadmin(?:\.exe)?\s.*[-/]transfer|)" FETCHER
     R"(.*(?:https?|ftp)://)"},
    {"pipes a remote answer into a shell", R"(finger(?:\.exe)?\s+\S+@\S+.*\|\s*(?:cmd|powershell|pwsh))"},
    // An address by number with a path, or without one when the command
    // names a program file after it; a plain fetch of a device's own page
    // (curl http://192.168.1.1) is left alone.
    {"fetches from a bare IP address",
     R"(https?://)" NUMERIC_HOST R"((?::\d+)?(?:[/?#]|[\s'")].*)" PROGRAM_FILE R"()|[\s'"(=]\d{1,3}(?:\.\d{1,3}){3}(?::\d+)?/)"},
    {"downloads a program into a temporary folder",
     R"((?:%(?:temp|tmp|appdata|localappdata|public|userprofile|programdata|allusersprofile)%|\\(?:temp|appdata|programdata)\\|\\users\\public\\)\S*\.(?:exe|bat|cmd|ps1|vbs|js|hta|msi|scr|dll)\b)"},
    {"hides behind a fake verification note", NOTE},
    {kPaddedReason, R"(\s{20,}(?:#|rem\b|::))"},
    // Last, so a command that also shows one of the features above is
    // named by that one.
    {kDownloadRunReason, DOWNLOAD_RUN},
    // A download saved and then run in a command of its own: by its path or
    // its bare name ("& a.bat", "\na.bat"), or by a command that runs a file
    // or a variable ("&& call a.bat", "; powershell -f a.ps1", "; saps $p").
    {kDownloadStartReason,
     SAVE R"(.*)" SEPARATOR R"(\s*(?:)" LAUNCHER R"((?:)" RUN_TARGET R"(|\$\w+)|)" RUN_TARGET ")"},
};

// A program the guard does not know as a start can still be handed a
// PowerShell to run in one of its options (an SSH client's ProxyCommand,
// say). In a text that reads as a command, these two features are caught
// wherever that PowerShell stands.
constexpr Pattern kStartedAnywhere[] = {
    {kHiddenReason, POWERSHELL_STARTED HIDDEN_SWITCH},
    {kDownloadRunReason, POWERSHELL_STARTED "(?:" DOWNLOAD_RUN ")"},
};
// A text reads as a command when its first word could be a program (no
// web address) and a switch follows it: "ssh -o ...", not a sentence that
// mentions a command.
constexpr std::string_view kReadsAsCommand = R"(^\s*['"]?[\w.:\\/-]+['"]?\s+[-/][\w-])";

// What saves a download, and a program's file cmd finds by its name alone
// (the extensions it tries for a bare name), with that name.
constexpr std::string_view kSave = SAVE;
constexpr std::string_view kStemmedFile = R"((?:^|[\s'"\\/=,(])([\w-][\w.-]*)\.(?:exe|bat|cmd|vbs|js)\b)";
// The most such names looked for, so a text full of them costs no more
// than one pass.
constexpr size_t kMaxStems = 16;

#undef SWITCH
#undef NUMERIC_HOST
#undef FETCH
#undef RUNNER
#undef SAVE
#undef PROGRAM_FILE
#undef SEPARATOR
#undef QUOTED_FILE
#undef CMD_VARIABLE
#undef RUN_TARGET
#undef LAUNCHER
#undef FETCHER
#undef SHELL
#undef HIDDEN_SWITCH
#undef DOWNLOAD_RUN
#undef POWERSHELL_STARTED
#undef REMARK_HASH
#undef NOTE_WORDS
#undef NOTE

RE2::Options patternOptions() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  // A text's line ends stay in its normalised form as command separators;
  // every other pattern reads across them as across any blank.
  o.set_dot_nl(true);
  return o;
}

// A table's patterns in one set, so the text is read once whatever it
// holds; the lowest index that matched is the first pattern in order.
template <size_t N>
RE2::Set* compile(const Pattern (&table)[N]) {
  auto* out = new RE2::Set(patternOptions(), RE2::UNANCHORED);
  for (const Pattern& p : table) out->Add(p.expr, nullptr);
  out->Compile();
  return out;
}

// The command patterns' set, compiled once for every caller.
const RE2::Set& commandPatterns() {
  static const RE2::Set* set = compile(kPatterns);
  return *set;
}

// The reason of the first pattern of table that matches t, if any.
template <size_t N>
std::optional<std::string> firstMatch(const RE2::Set& set, const Pattern (&table)[N], const std::string& t) {
  std::vector<int> hits;
  if (!set.Match(t, &hits) || hits.empty()) return std::nullopt;
  return std::string(table[*std::min_element(hits.begin(), hits.end())].reason);
}

// A PowerShell with a hidden window or a download it runs, in a text that
// reads as a command but does not start like one.
std::optional<std::string> startedAnywhere(std::string_view text) {
  static const RE2* reads = new RE2(kReadsAsCommand, patternOptions());
  static const RE2::Set* set = compile(kStartedAnywhere);
  const std::string t = Normalise(text);
  if (!RE2::PartialMatch(t, *reads)) return std::nullopt;
  if (auto reason = firstMatch(*set, kStartedAnywhere, t)) return reason;
  // Any program the guard knows, started in an option's value
  // (core.sshCommand="cmd /c start mshta ..."), is judged from there on as
  // the command it is.
  static const RE2* smuggled = [] {
    std::string names;
    for (auto p : kPrograms) names += (names.empty() ? "" : "|") + RE2::QuoteMeta(p);
    return new RE2(R"([='"]\s*['"]?((?:)" + names + R"()(?:\.exe)?\b))", patternOptions());
  }();
  re2::StringPiece rest(t), program;
  if (!RE2::FindAndConsume(&rest, *smuggled, &program)) return std::nullopt;
  return firstMatch(commandPatterns(), kPatterns, t.substr(static_cast<size_t>(program.data() - t.data())));
}

// Whether the normalised text only gives variables plain values
// ($uri = "http://10.0.0.2/api"): it runs nothing, whatever the values say.
// A double-quoted value with a "$" in it could run a subexpression.
bool onlyAssigns(const std::string& t) {
  static const RE2* assigns = new RE2(
      R"(\s*(?:\$[a-z_][\w:]*\s*=\s*(?:'[^']*'|"[^"$]*"|-?[0-9.]+)\s*;?\s*)+)", patternOptions());
  return RE2::FullMatch(t, *assigns);
}

// Whether the normalised text starts like a command.
bool startsLikeCommand(std::string_view t) {
  const size_t from = t.find_first_not_of(" \n\"'");
  if (from == std::string_view::npos) return false;
  const char quote = from > 0 ? t[from - 1] : ' ';
  t.remove_prefix(from);
  static const RE2* beginning = [] {
    std::string expr = "^(?:";
    for (const Beginning& b : kBeginnings) {
      if (expr.size() > 4) expr += '|';
      expr += RE2::QuoteMeta(b.start);
      expr += b.follows;
    }
    return new RE2(expr + ")", patternOptions());
  }();
  if (RE2::PartialMatch(t, *beginning)) return true;
  std::string_view word = t.substr(0, t.find_first_of(" \n\"'"));
  // A program's path in quotes may hold spaces ("c:\program files\...").
  if (quote != ' ') {
    std::string_view quoted = t.substr(0, t.find(quote));
    if (quoted.find_first_of("\\/") != std::string_view::npos) word = quoted;
  }
  // A web address is opened, not run, whatever its path ends in.
  if (word.find("://") != std::string_view::npos) return false;
  if (const size_t slash = word.find_last_of("\\/"); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  if (word.size() >= 4 && (word.ends_with(".exe") || word.ends_with(".vbs"))) word.remove_suffix(4);
  for (auto p : kPrograms)
    if (word == p) return true;
  return false;
}

// UTF-16 code units of a UTF-8 text (an invalid byte counts as one).
size_t utf16Units(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size(); i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) == 0x80) continue;
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Whether a program's file a download saved is then run by its name alone
// in a command of its own ("curl -o a.bat URL & a"), as cmd finds a.bat for
// "a" in the current folder.
bool runByName(const std::string& t) {
  static const RE2* save = new RE2(kSave, patternOptions());
  static const RE2* file = new RE2(kStemmedFile, patternOptions());
  if (!RE2::PartialMatch(t, *save)) return false;
  re2::StringPiece rest(t);
  std::string stem, stems;
  size_t after = std::string::npos, n = 0;
  while (n < kMaxStems && RE2::FindAndConsume(&rest, *file, &stem)) {
    if (after == std::string::npos) after = static_cast<size_t>(rest.data() - t.data());
    stems += (n++ == 0 ? "" : "|") + RE2::QuoteMeta(stem);
  }
  if (n == 0) return false;
  const RE2 run(R"([;&|\n]\s*\(?\s*(?:call\s+)?['"]?(?:\.[\\/])?(?:)" + stems + R"()(?:[\s'")&|;]|$))",
                patternOptions());
  return RE2::PartialMatch(std::string_view(t).substr(after), run);
}

}  // namespace

std::optional<std::string> Command(std::string_view text) {
  // The start decides first, on a normalised head long enough for any
  // beginning or program path; a text that does not start like a command is
  // only looked through for a PowerShell hidden or run from a download.
  if (!startsLikeCommand(Normalise(text.substr(0, 1024)))) return startedAnywhere(text);
  const std::string t = Normalise(text);
  if (onlyAssigns(t)) return std::nullopt;
  if (auto reason = firstMatch(commandPatterns(), kPatterns, t)) return reason;
  if (runByName(t)) return std::string(kDownloadStartReason);
  // A command that fills all the clipboard reader takes has its end out of
  // sight, whatever that end says.
  if (utf16Units(text) >= kMaxUnits) return std::string(kPaddedReason);
  return std::nullopt;
}

}  // namespace brisel::pastecheck
