#include "cmd/brisel-svc/engine/feeds.h"

#include <cerrno>
#include <unistd.h>

#include <fmt/format.h>

#include "cmd/brisel-svc/parts/assembly.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/engineloop/jitter.h"
#include "internal/layout/layout.h"
#include "internal/feedsig/feedsig.h"
#include "internal/messages/messages.h"
#include "internal/release/release.h"

namespace brisel::svc {
namespace {

constexpr char kLatestURL[] = "https://brisel.app/brisel/latest-3.txt";
constexpr char kMessagesURL[] = "https://brisel.app/brisel/messages.txt";

std::string utcDay(Time t) {
  const CivilTime d = t.UTCCivil();
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

// Whether the copy at path reads, verifies and was published after t.
std::optional<Time> keptNewer(const std::string& path, std::string_view key, Time t) {
  auto data = ReadFile(path);
  if (!data) return std::nullopt;
  auto kept = messages::Parse(*data, key);
  if (!kept || !kept->Published.After(t)) return std::nullopt;
  return kept->Published;
}

}  // namespace

FeedOptions builtinFeeds(const RunOpts& o) {
  FeedOptions f;
  f.LatestURLs = {kLatestURL};
  f.MessagesURL = kMessagesURL;
  f.LatestKey = release::builtinVerifier;
  f.MessagesKey = feedsig::builtinVerifier;
  f.Dir = [o] { return cacheDir(o); };
  f.Jitter = engineloop::jitter;
  f.Wait = [](const Context& ctx, Duration d) { return ctx.Wait(d); };
  return f;
}

void Feeds::watchLatest(const Context& ctx) { watch(ctx, kLatestPeriod, &Feeds::refreshLatest); }
void Feeds::watchMessages(const Context& ctx) { watch(ctx, kMessagesPeriod, &Feeds::refreshMessages); }

void Feeds::watch(const Context& ctx, Duration period, bool (Feeds::*refresh)(const Context&)) {
  Duration wait = o_.Jitter(kFeedFirstWait);
  while (o_.Wait(ctx, wait)) {
    wait = (this->*refresh)(ctx) ? o_.Jitter(period) : o_.Jitter(kFeedRetry);
  }
}

bool Feeds::refreshLatest(const Context& ctx) {
  auto key = o_.LatestKey();
  if (!key) return false;
  auto dir = o_.Dir();
  if (!dir) return false;
  auto got = release::FetchFirst(ctx, o_.LatestURLs, *key, o_.Client);
  if (!got) {
    log::Debug("could not check for a new version of Brisel; trying again in an hour", {{"err", got.error()}});
    return false;
  }
  if (Status st = WriteFileAtomic(layout::PathIn(*dir, layout::File::kLatestRelease), got->Raw); !st) {
    log::Warn("could not keep the release note", {{"err", st.error()}});
    return false;
  }
  if (release::Newer(got->Note.Version, o_.Running)) {
    log::Info("a newer version of Brisel is available",
              {{"version", got->Note.Version}, {"released", utcDay(got->Note.Released)}, {"running", o_.Running}});
  }
  return true;
}

bool Feeds::refreshMessages(const Context& ctx) {
  auto key = o_.MessagesKey();
  if (!key) return false;
  auto dir = o_.Dir();
  if (!dir) return false;
  const std::string kept = layout::PathIn(*dir, layout::File::kMessages);
  auto got = messages::Fetch(ctx, o_.MessagesURL, *key, o_.Client);
  if (!got && Is(got.error(), messages::ErrNoMessages)) {
    if (Status st = CheckWritablePath(*dir); !st) {
      log::Warn("could not remove the messages taken down", {{"err", st.error()}});
    } else if (::unlink(kept.c_str()) != 0 && errno != ENOENT) {
      log::Warn("could not remove the messages taken down", {{"err", FromErrno("remove " + kept, errno)}});
    }
    return true;
  }
  if (!got) {
    log::Debug("could not check for messages; trying again in an hour", {{"err", got.error()}});
    return false;
  }
  // A stale mirror must not bring back messages the maker has replaced.
  if (auto newer = keptNewer(kept, *key, got->Feed.Published)) {
    log::Warn("the messages fetched are older than the ones kept; keeping those",
              {{"fetched", got->Feed.Published.RFC3339()}, {"kept", newer->RFC3339()}});
    return true;
  }
  if (Status st = WriteFileAtomic(kept, got->Raw); !st) {
    log::Warn("could not keep the messages", {{"err", st.error()}});
    return false;
  }
  return true;
}

}  // namespace brisel::svc
