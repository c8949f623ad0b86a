// The engine's watchers of the maker's two signed feeds: the release note
// (kept as latest.txt, logged when it announces a newer version) and the
// messages (kept as messages.txt, or removed when the maker takes them
// all down), both in the lists folder where the interface reads them. Each
// watcher is one background task: a first check about 5 minutes after
// start, then about every 24 hours (release note) or 6 hours (messages),
// and about an hour after a check that needs an early retry. The keys,
// addresses, clock and folder are options, so tests give their own.
// Thread safety: the two watchers share nothing but the options, which are
// read only; each writes its own file. The interface may read both files at
// any time: each is replaced whole by a rename.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cmd/brisel-svc/options.h"
#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/feedsig/fetch.h"

namespace brisel::svc {

// The version of this build, compared with the release note's.
inline constexpr char kEngineVersion[] = "1.0.1";

inline constexpr Duration kFeedFirstWait = Minute * 5;
inline constexpr Duration kLatestPeriod = Hour * 24;
inline constexpr Duration kMessagesPeriod = Hour * 6;
inline constexpr Duration kFeedRetry = Hour;

struct FeedOptions {
  std::vector<std::string> LatestURLs;  // tried in order
  std::string MessagesURL;
  std::function<Result<std::string>()> LatestKey;    // the release note's public key
  std::function<Result<std::string>()> MessagesKey;  // the messages' public key
  std::function<Result<std::string>()> Dir;          // the lists folder
  std::string Running = kEngineVersion;
  feedsig::Client Client;
  // A period spread by about a quarter either way (engineloop::jitter).
  std::function<Duration(Duration)> Jitter;
  // Waits d, or until ctx ends: true when the time passed.
  std::function<bool(const Context&, Duration)> Wait;
};

// The maker's server, the built-in keys, the lists folder of o, the
// engine's jitter and real waits.
FeedOptions builtinFeeds(const RunOpts& o);

class Feeds {
 public:
  explicit Feeds(FeedOptions o) : o_(std::move(o)) {}

  // The loops; each ends when ctx ends.
  void watchLatest(const Context& ctx);
  void watchMessages(const Context& ctx);
  // One check each. refreshLatest: true when the note was fetched, verified
  // and kept. refreshMessages: true when nothing needs an early retry.
  bool refreshLatest(const Context& ctx);
  bool refreshMessages(const Context& ctx);

 private:
  void watch(const Context& ctx, Duration period, bool (Feeds::*refresh)(const Context&));
  const FeedOptions o_;
};

}  // namespace brisel::svc
