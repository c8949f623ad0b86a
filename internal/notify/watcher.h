// Turns the engine's blocked lookups into desktop notices: every interval
// the watcher asks its feed for the blocks after its watermark, offers each
// to the gate and hands what passes, worded by Message, to its sender. The
// gate is asked even while notices are off, and the watermark moves all the
// same, so switching notices back on never replays old blocks.
// Thread safety: Run (and Poll) belong to one task; Configure may be called
// from any task and takes effect from the next poll.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/notify/gate.h"

namespace brisel::notify {

// Where blocked lookups come from.
class Feed {
 public:
  virtual ~Feed() = default;
  // The blocks after `since`, oldest first.
  [[nodiscard]] virtual Result<std::vector<Event>> BlockedSince(const Context& ctx, Time since) = 0;
};

// Where notices go. Must be safe to call from the watcher's task.
class Sender {
 public:
  virtual ~Sender() = default;
  [[nodiscard]] virtual Status Notify(const std::string& title, const std::string& body) = 0;
};

struct WatcherConfig {
  Feed* feed = nullptr;      // required; outlives the watcher
  Sender* send = nullptr;    // required; outlives the watcher
  std::unique_ptr<Gate> gate;  // none: a gate with every default
  Duration every;            // zero or less: 3 s
  bool enabled = false;
  Time since;                // zero: the current time
  const Clock* clock = nullptr;  // none: the real clock
};

class Watcher {
 public:
  explicit Watcher(WatcherConfig cfg);

  // Replaces the gate (its history dropped) and whether notices are shown.
  void Configure(bool enabled, const GateConfig& cfg);

  // Polls every interval until ctx ends; the first poll comes one interval
  // after the call.
  void Run(const Context& ctx);

  // One poll: read, gate, notify. Feed errors leave the watermark as it was.
  void Poll(const Context& ctx);

  Time Since() const { return since_; }

 private:
  Feed* feed_;
  Sender* send_;
  const Clock* clock_;
  Duration every_;
  Time since_;  // touched only by the polling task
  std::mutex mu_;
  std::shared_ptr<Gate> gate_;  // guarded by mu_; a poll keeps the one it took
  bool enabled_;                // guarded by mu_
};

}  // namespace brisel::notify
