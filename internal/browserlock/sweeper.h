// The browser sweeper and its journal: a sweep lists the running processes,
// identifies each executable that is neither exempt nor allowed, and ends
// every process of a browser Brisel cannot police; the stops that are news
// (one per browser name a minute) go to browser-lock.json, the last 50,
// which the interface reads to explain a closed browser. Verdicts are kept
// per executable path and file times across sweeps, so a sweep of hundreds
// of processes reads only what changed.
// Thread safety: a Sweeper is safe for concurrent use (SetAllow while a
// sweep runs; sweeps serialise on their own lock); a Journal serialises its
// appends within the process.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/browserlock/browserlock.h"

namespace brisel::browserlock {

// One announced stop; also the journal's record.
struct Stopped {
  Time At{};
  std::string Name{};  // the Match name
  std::string Exe{};   // the normalised executable name
  std::string Path{};  // the full executable path
  std::string Why{};   // never empty
  bool Named = false;
  bool operator==(const Stopped&) const = default;
};
// {"at", "name", "exe", "path", "why", "named"}, every key always written.
Json ToJSON(const Stopped& s);
[[nodiscard]] Status FromJSON(const Json& j, Stopped* s);

// The running processes other than ids 0 to 4 and this process, with a
// readable image path. Errors: Processes's ("listing processes: <cause>").
[[nodiscard]] Result<std::vector<Process>> Running();

// Ends the process as long as it still runs the image it was listed with:
// the image path is read again on the opened handle, so an id the system
// gave to another program since the listing is never ended. A process that
// has ended meanwhile counts as ended. Errors: "opening process {}:
// <cause>", ErrProcessChanged, "stopping process {}: <cause>".
[[nodiscard]] Status terminate(const Process& p);
inline constexpr ErrorKind ErrProcessChanged{"the process id now belongs to another program"};

// The functions a Sweeper calls; tests replace some.
struct SweepHooks {
  std::function<Time()> now = [] { return Time::Now(); };
  std::function<Status(const Process&)> kill = terminate;
  std::function<Result<std::vector<Process>>()> list = Running;
  std::function<std::pair<browsertable::Match, bool>(const std::string&)> identify = Identify;
};

class Sweeper {
 public:
  explicit Sweeper(std::vector<std::string> allow, SweepHooks hooks = {});

  // Replaces the allow list; the next sweep uses it.
  void SetAllow(std::vector<std::string> allow);
  // One sweep: every process of a browser to stop is ended; returns the
  // stops that are news, in process-list order. Errors: the listing's.
  [[nodiscard]] Result<std::vector<Stopped>> Sweep();

 private:
  // What identification said of one executable, and the file times it
  // was said for.
  struct Verdict {
    std::string stamp;
    browsertable::Match match;
    bool stop = false;
  };
  // The verdict for the path: once per sweep (seen), and afresh only when
  // its file times moved since the last one.
  const Verdict& judge(const std::string& path, std::unordered_set<std::string>* seen);
  std::optional<Stopped> announce(const browsertable::Match& m, const std::string& exe, const std::string& path);

  const SweepHooks hooks_;
  std::mutex mu_;  // guards allow_ and reported_; never held while identifying
  std::vector<std::string> allow_;
  std::unordered_map<std::string, Time> reported_;
  std::mutex sweepMu_;  // serialises sweeps; guards cache_
  std::unordered_map<std::string, Verdict> cache_;
};

// The journal browser-lock.json: a JSON array of Stopped, oldest first.
class Journal {
 public:
  explicit Journal(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  // Adds the stops and keeps the newest 50. An empty path or no stops
  // writes nothing. A missing or unreadable journal counts as empty.
  // Errors: "creating the journal directory: <cause>", "writing the
  // browser-lock journal: <cause>".
  [[nodiscard]] Status Append(const std::vector<Stopped>& stops);

 private:
  std::string path_;
  std::mutex mu_;
};

// How many stops the journal keeps.
inline constexpr size_t kJournalKeep = 50;
// "browser-lock.json" in the folder of the given file.
std::string DefaultJournalPath(const std::string& file);
// The journal's records; a missing file is an empty list.
[[nodiscard]] Result<std::vector<Stopped>> ReadJournal(const std::string& path);

}  // namespace brisel::browserlock
