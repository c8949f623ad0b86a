// The filter engine: every rule the DNS filter knows (the compact domain set
// of plain list entries, the adblock tier of the catalogue, plan and built-in
// lists, the adblock tier of the owner's custom lists, the owner's own rules,
// the protected domains) and the one question asked of them for every query:
// what do the rules say about this host name? The answer is a Verdict with
// the deciding rule and list and every other list that blocks the name too.
// Thread safety: safe for concurrent use; writers build outside any lock and
// publish a whole new immutable snapshot through an atomic pointer; readers
// share no written memory (each thread keeps the snapshot it last used).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/published.h"
#include "internal/base/time.h"
#include "internal/decision/action.h"

namespace brisel::filter {

// One list's rules as handed to Load.
struct Bundle {
  std::string Name;   // display name; becomes ListName in verdicts
  std::string Path;   // a file of rules, one a line; when set, Rules is ignored
  std::string Rules;  // rules in memory, one a line (used when Path is empty)
  int64_t ID = 0;     // the list number
  std::string Group;  // catalogue group id ("ads", "security", ...) or empty
};

// One further list that blocks a name.
struct Blocker {
  int64_t ListID = 0;
  std::string ListName;
  std::string Rule;
  bool operator==(const Blocker&) const = default;
};

// The answer for one name.
struct Verdict {
  decision::Action Action{decision::ActionNone};  // "block", "allow" or "none"
  std::string Rule;                   // the deciding rule in adblock notation
  int64_t ListID = 0;                 // 0 for the protected domains and for "none"
  std::string ListName;               // empty for the protected domains and for "none"
  std::vector<Blocker> Also;          // every other blocking list, serious ones first

  // Back to "none", keeping the memory the strings hold.
  void Clear() {
    Action.assign(decision::ActionNone);
    Rule.clear();
    ListID = 0;
    ListName.clear();
    Also.clear();
  }
};

struct Stats {
  Time LoadedAt;           // time of the last successful Load
  size_t Domains = 0;      // entries in the domain set
  size_t Rules = 0;        // rules in both adblock tiers together
  size_t Lists = 0;        // bundles given to the last Load
  size_t UserRules = 0;    // size of the user tier
  size_t DomainBytes = 0;  // memory of the domain set
  size_t LongLines = 0;    // lines skipped for not fitting in kMaxLineBytes
};

// List names of the special numbers the engine itself fills in.
inline constexpr int64_t kDoHList = 300;
inline constexpr std::string_view kDoHListName = "Browser DoH resolvers";
inline constexpr int64_t kRemoteAccessList = 310;
inline constexpr std::string_view kRemoteAccessListName = "Remote-access tools";
// Lists numbered from here on are the owner's custom lists.
inline constexpr int64_t kFirstCustomList = 2000;

// A line with its line break must fit in this many bytes; a longer one is
// skipped (and counted in Stats::LongLines), the rest of its list kept.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

struct EngineState;  // one published snapshot (engine.cpp)

class Engine {
 public:
  // An engine with no lists and an empty user tier.
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Builds new rule stores from the bundles and swaps them in. Errors: "opening
  // rules for list {:?}: <cause>", "reading rules for list {:?}: <cause>" (the
  // bundle's Name); on error nothing changes. An over-long line is no error.
  // Memory freed by the build and by the replaced stores goes back to the
  // system before it returns (malloc_trim), not at some later free.
  [[nodiscard]] Status Load(const std::vector<Bundle>& bundles);
  // Keeps the built domain set in this file and, at a later Load of the
  // same bundles (same numbers and groups, files unchanged, same program),
  // reads it back instead of building it again; a stale or damaged file is
  // built over. Empty (the default): no file. Call before Load, on the
  // thread that loads.
  void SetDomainCache(std::string path);
  // Builds a new user tier from the owner's block and allow lines and swaps
  // it in. Unusable lines are left out. Never fails.
  void LoadUser(const std::vector<std::string>& block, const std::vector<std::string>& allow);
  // The verdict of the user tier and the lists for a host name.
  Verdict Check(std::string_view name) const;
  // The same verdict written into *out, reusing the memory its strings and
  // list already hold: the query path keeps one Verdict per query slot, so
  // a verdict from the domain set or an adblock rule allocates nothing once
  // warm (the owner's own rules still build their text).
  void Check(std::string_view name, Verdict* out) const;
  // The block the name would get were there no allow rule at all (none of
  // the owner's, no list's exception, no protected domain), written into
  // *out as Check does: the owner's block rules, then the lists. Asked when
  // an allow rule let a name through, to tell whether it lifted a block.
  // Allocates nothing once warm unless one of the owner's rules matches.
  void CheckBlocks(std::string_view name, Verdict* out) const;
  // The verdict of the lists alone, ignoring the user tier.
  Verdict CheckLists(std::string_view name) const;
  // Whether a list is serious (group "security", or list 310).
  bool Serious(int64_t list) const;
  // A copy of the statistics.
  filter::Stats Stats() const;
  // Drops the domain set and both adblock tiers; the user tier and the list
  // names stay.
  void Close();

 private:
  // The snapshot in force, for writers.
  std::shared_ptr<const EngineState> state() const { return state_.Load(); }
  // The snapshot in force, for readers (valid until the same thread reads
  // again).
  const EngineState& current() const { return state_.Current(); }
  template <bool blocksOnly>
  void check(std::string_view name, Verdict* out) const;
  void publish(std::shared_ptr<const EngineState> s) { state_.Store(std::move(s)); }
  // Load without the hand-back.
  [[nodiscard]] Status loadLists(const std::vector<Bundle>& bundles);

  Published<EngineState> state_;
  std::string domainCache_;  // the built domain set's file, or empty
  std::mutex writeMu_;  // serialises Load, LoadUser and Close
};

// An engine with no lists.
std::unique_ptr<Engine> NewEngine();

}  // namespace brisel::filter
