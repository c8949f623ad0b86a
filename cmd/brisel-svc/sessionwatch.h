// The engine program's two helper modes for daily time limits, chosen by
// the first argument before any flag is parsed: the session watch
// ("-session-watch [idle] [folder]"), which the service starts in each
// signed-in session and which writes one JSON line every 5 s with the
// program in front, whether the session is in use and the site in front;
// and the site reader ("-site-reader"), started by the session watch as
// the signed-in user, which answers one JSON request at a time with the
// host in a browser window's address bar, or closes the tab in front; it
// first says it is ready once it can read address bars.
// Neither reads settings, opens logs or parses flags.
// Thread safety: each mode is one loop on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/time.h"
#include "internal/session/lines.h"
#include "internal/session/session.h"
#include "internal/usage/probe.h"

namespace brisel::svc {

// How often the session watch reports, how long it waits for the site
// reader's answer, and how long for a fresh reader to say it is ready.
inline constexpr Duration kWatchEvery = Second * 5;
inline constexpr Duration kReaderDeadline = Second * 3;
inline constexpr Duration kReaderStartDeadline = Second * 30;

// The idle time the session watch uses when none (or no positive duration)
// is given.
inline constexpr Duration kWatchIdle = Minute * 3;

// Whether host is covered by a site whose time is used up today, as the
// ledger in folder says.
bool spentSite(const std::string& folder, const std::string& host, Time now);

// The session watch's connection to its site reader, started on demand and
// restarted on the next request after a failure or a time-out.
class SiteReader {
 public:
  ~SiteReader() { stop(); }
  // The host in the window's address bar, or empty; with close, closes the
  // tab in front instead. Sets problem() to why no host could be had.
  std::string ask(uint64_t hwnd, bool close);
  void stop();
  const std::string& problem() const { return problem_; }

 private:
  // Starts the reader and waits for its ready line.
  bool start();
  // The reader's next line; on a time-out or a broken pipe sets the problem
  // and stops the reader.
  std::optional<std::string> next(Duration wait);

  std::optional<session::Child> child_;
  std::optional<session::LineReader> out_;
  std::string problem_;
};

// The host to report for the window in front, or empty (see the .cpp).
std::string siteInFront(usage::Probe& probe, SiteReader& reader, const std::string& folder, bool active,
                        Time now);

int runSessionWatch(const std::vector<std::string>& args);
int runSiteReader();

}  // namespace brisel::svc
