// First-run setup: the three plain questions a fresh installation asks,
// and the translation of their answers into settings that protect the
// machine, with one sentence for every change made. Every step switches
// something on, adds to a list or raises a value, so running setup again
// only adds what the new answers need. The operations that read and save
// the settings are members of API (setup.cpp); the translation is here
// (setup_answers.cpp).
// Thread safety: plain records and pure functions; accountCount reads the
// registry, which is safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/uiapi/api.h"

namespace brisel::uiapi {

struct SetupAnswer {
  std::string Value;  // "value"
  std::string Label;  // "label"
  std::string Note;   // "note", left out when empty
};
// The page's records; a note, multi, default and defaults only when set.
void to_json(Json& j, const SetupAnswer& a);

struct SetupQuestion {
  std::string Key;                    // "key"
  std::string Question;               // "question"
  std::string Note;                   // "note", left out when empty
  std::vector<SetupAnswer> Answers;   // "answers"
  bool Multi = false;                 // "multi", left out when false
  std::string Default;                // "default", left out when empty
  std::vector<std::string> Defaults;  // "defaults", left out when empty
};
void to_json(Json& j, const SetupQuestion& q);

struct Setup {
  bool Needed = false;                   // "needed"
  std::vector<SetupQuestion> Questions;  // "questions"
};
void to_json(Json& j, const Setup& s);

struct SetupAnswers {
  std::vector<std::string> Goals;   // "goals"
  std::string Who;                  // "who": "child", "shared" or empty
  std::string Undo;                 // "undo": "partner", "day", "hour", "week", "none"
  std::vector<std::string> Remote;  // "remote": remote-access tool identifiers
};

struct SetupResult {
  std::vector<std::string> Changes;          // "changes"
  std::vector<std::string> RestartRequired;  // "restartRequired"
};

// Whether nobody has configured this machine yet: no setup stamp and none
// of the things a person sets by hand.
bool NeedsSetup(const config::Config& c);
// The three questions, in the order they are asked.
std::vector<SetupQuestion> setupQuestions();

// The answers applied to a copy of c at now; the sentences in step order.
// accounts: how many people's accounts sign in here (nullopt: unknown).
std::pair<config::Config, std::vector<std::string>> applyAnswers(const config::Config& c, const SetupAnswers& a,
                                                                 Time now, std::optional<int> accounts);
// The scam protections everyone gets; remote: the tools someone uses.
std::vector<std::string> scamBaseline(config::Config& r, const std::vector<std::string>& remote);
// Safe search on, YouTube at least moderate.
void filterSearch(config::Config& r);
// An upstream resolver that blocks adult content itself.
void filteringUpstream(config::Config& r);
// The child's daily limits for YouTube and TikTok; whether any was added.
bool childLimits(config::Config& r);
// The work-hours plan's groups; the names of those added, for a sentence.
std::vector<std::string> focusPlan(config::Config& r);
// "a", "a and b", "a, b and c".
std::string joinAnd(const std::vector<std::string>& items);
// The user profiles of real accounts in the machine's profile list (a
// backup copy of a profile key not counted); nullopt when it cannot be read.
std::optional<int> accountCount();

}  // namespace brisel::uiapi
