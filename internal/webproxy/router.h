// The route watcher of one web filter run: at the start it blocks QUIC when
// asked, adopts an earlier run's record and routes every account; a pass
// every 15 s then routes accounts that signed in or moved away and exempts
// Store apps installed since; Stop puts every account's settings, the
// exemptions and the QUIC block back. The record is kept in memory and in
// the record file before any account is changed and after each pass that
// changed it.
// Thread safety: Start, More, Stop and Snapshot may be called from any
// thread; one lock, held for a whole pass or stop (registry, file and
// firewall work included), with no other lock taken inside.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/webproxy/route.h"

namespace brisel::webproxy {

inline constexpr Duration kRouteWatchInterval = Second * 15;

struct RouterOptions {
  std::string Addr = std::string(kDefaultFilterAddr);  // where accounts are pointed
  std::string RoutePath;                               // the record file; empty for none
  bool QUIC = false;                                   // block QUIC while routed
};

// What the watch waits on between passes: true at a tick, false once the
// context has ended. Tests inject their own.
class RouteTicker {
 public:
  virtual ~RouteTicker() = default;
  virtual bool Wait(const Context& ctx) = 0;
};
// A tick every interval, the first one interval after the watch begins.
std::unique_ptr<RouteTicker> EveryInterval(Duration interval = kRouteWatchInterval);

class Router {
 public:
  explicit Router(RouterOptions options, std::unique_ptr<RouteTicker> ticker = nullptr);
  // Ends the watch thread; it does not put anything back (Stop does).
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Blocks QUIC when asked (a failure returns at once), adopts the record
  // file, then runs the first pass; when that fails, Stop undoes what was
  // done and the pass's error is returned.
  [[nodiscard]] Status Start(const Context& ctx);
  // One routing pass; nothing once stopped.
  [[nodiscard]] Status More();
  // Passes at every tick until ctx ends (a failure is logged, the watch goes on).
  void Watch(const Context& ctx);
  // Watch on a thread of its own, ended by Stop or the destructor.
  void StartWatching(const Context& ctx);
  // Ends the watch thread, then puts everything back. Only the first call acts.
  void Stop();
  // A copy of the record in memory.
  RouteSnapshot Snapshot() const;
  // Whether this router added the QUIC block (and has not yet removed it).
  bool QUICBlocked() const;

 private:
  void stopLocked();
  void endWatch();

  const RouterOptions o_;
  std::unique_ptr<RouteTicker> ticker_;
  mutable std::mutex mu_;  // guards snap_, quic_, stopped_
  RouteSnapshot snap_;
  bool quic_ = false;
  bool stopped_ = false;
  std::unique_ptr<Context> watchCtx_;
  std::thread watcher_;
};

}  // namespace brisel::webproxy
