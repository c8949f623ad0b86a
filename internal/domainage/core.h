// The shared state of a Checker, kept alive by the lookup tasks that still
// run, and the pieces of its work: the answers file, the RDAP bootstrap and
// the registry queries.
// Thread safety: `st` is guarded by its own lock (Guarded); the rest is set
// at construction and only read afterwards.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/context.h"
#include "internal/base/guarded.h"
#include "internal/base/json.h"
#include "internal/domainage/domainage.h"

namespace brisel::domainage {

// A domain for which no registration date can be had.
inline constexpr ErrorKind ErrNoDate{"no registration date published"};

inline constexpr Duration kDay = Hour * 24;
inline constexpr Duration kDateLife = kDay * 180;     // a known date
inline constexpr Duration kUnknownLife = kDay * 30;   // a registry without a date
inline constexpr Duration kFailureHold = Hour;        // after a failed lookup
inline constexpr Duration kBootstrapLife = kDay * 7;  // the bootstrap file
inline constexpr Duration kLookupTimeout = Second * 15;
inline constexpr size_t kMaxBody = 4 << 20;

// One known answer.
struct Entry {
  Time Registered;      // zero when unknown
  Time Checked;         // when the answer was obtained
  bool Unknown = false;  // the registry publishes no date

  bool Fresh(Time now) const { return now.Sub(Checked) < (Unknown ? kUnknownLife : kDateLife); }
};

// Closed once when a lookup ends; any number of callers wait on it.
class Signal : public std::enable_shared_from_this<Signal> {
 public:
  void Close();
  // Waits for the close or for ctx to end; true when closed. The signal
  // must be owned by a shared_ptr.
  bool Wait(const Context& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

// Everything the one lock guards.
struct State {
  std::optional<std::map<std::string, std::string>> servers;  // top-level label -> RDAP base
  Time boot_at;
  std::map<std::string, Entry> ages;
  std::map<std::string, Time> failed;
  std::map<std::string, std::shared_ptr<Signal>> inflight;
  bool loaded = false;
};

struct Checker::Core {
  std::string dir;
  std::shared_ptr<const HttpClient> client;
  std::string boot_url;
  std::function<Time()> now;
  Context root = Context::WithCancel(Context::Background());  // ended by ~Checker
  Guarded<State> st;

  std::mutex tasks_mu;
  std::condition_variable tasks_cv;
  int tasks = 0;

  Time Now() const { return now ? now() : Time::Now(); }

  // Answers file (caller holds the lock through the State&).
  void Load(State& s) const;
  void Save(const State& s) const;

  // The lookup task of one domain: asks, stores, wakes the waiters.
  void Ask(const std::string& domain, const std::string& key, const std::shared_ptr<Signal>& sig);
  // The registration date, or ErrNoDate, or another failure.
  [[nodiscard]] Result<Time> Lookup(const Context& ctx, const std::string& domain);
  // The RDAP base address for a top-level label; empty when there is none.
  [[nodiscard]] Result<std::string> Server(const Context& ctx, const std::string& tld);
  [[nodiscard]] Status RefreshBootstrap(const Context& ctx);
  // GET with the RDAP headers; the status, and with 200 the decoded body.
  [[nodiscard]] Result<long> Get(const Context& ctx, const std::string& url, Json* out) const;
};

// The RDAP base address of each top-level label in a bootstrap file's
// "services" member. Only HTTPS addresses are taken; the labels of a service
// that offers none map to "" (no server). Errors: a member of the wrong type.
[[nodiscard]] Result<std::map<std::string, std::string>> ParseServices(const Json& services);

// The answers file's key of a registrable domain: the first 16 bytes of its
// SHA-256, in lower-case hex, so the file holds no site names.
std::string KeyOf(std::string_view domain);

}  // namespace brisel::domainage
