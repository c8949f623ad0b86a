// The sweep: identify each executable once (and again only when its file or
// folder changed), end every process of a browser to stop, and announce
// each browser at most once a minute so a browser that is restarted again
// and again does not flood the journal.
#include "internal/browserlock/sweeper.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/platform/folders.h"

namespace brisel::browserlock {
namespace {

constexpr Duration kAnnounceEvery = Minute;

std::string statStamp(const std::string& native) {
  struct stat st {};
  if (native.empty() || ::stat(native.c_str(), &st) != 0) return "";
  return fmt::format("{}:{}.{}:{}.{}:{}", st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec, st.st_size);
}

// The file's identity and times, and its folder's (a marker or an engine
// file appearing beside it changes the folder); empty when the file cannot
// be read, which is never cached.
std::string stampOf(const std::string& path) {
  const std::string native = platform::OpenablePath(path);
  std::string file = statStamp(native);
  if (file.empty()) return "";
  return file + "|" + statStamp(DirName(native));
}

}  // namespace

Sweeper::Sweeper(std::vector<std::string> allow, SweepHooks hooks)
    : hooks_(std::move(hooks)), allow_(std::move(allow)) {}

void Sweeper::SetAllow(std::vector<std::string> allow) {
  std::lock_guard lock(mu_);
  allow_ = std::move(allow);
}

const Sweeper::Verdict& Sweeper::judge(const std::string& path, std::unordered_set<std::string>* seen) {
  auto it = cache_.find(path);
  if (!seen->insert(path).second) return it->second;
  std::string stamp = stampOf(path);
  if (it != cache_.end() && !stamp.empty() && it->second.stamp == stamp) return it->second;
  auto [match, stop] = hooks_.identify(path);
  Verdict& v = cache_[path];
  v = Verdict{std::move(stamp), std::move(match), stop};
  return v;
}

std::optional<Stopped> Sweeper::announce(const browsertable::Match& m, const std::string& exe,
                                         const std::string& path) {
  std::lock_guard lock(mu_);
  const Time now = hooks_.now();
  if (auto it = reported_.find(m.Name); it != reported_.end() && now - it->second < kAnnounceEvery) {
    return std::nullopt;
  }
  reported_[m.Name] = now;
  return Stopped{now, m.Name, exe, path, m.Why, m.Named};
}

Result<std::vector<Stopped>> Sweeper::Sweep() {
  auto procs = hooks_.list();
  if (!procs) return Fail(procs.error());
  std::vector<std::string> allow;
  {
    std::lock_guard lock(mu_);
    allow = allow_;
  }
  std::lock_guard sweep(sweepMu_);
  std::unordered_set<std::string> seen;
  std::vector<Stopped> out;
  for (const Process& p : *procs) {
    const std::string exe = browsertable::ExeOf(p.Image);
    if (exe.empty() || browsertable::Allowed(allow, exe)) continue;
    const Verdict& v = judge(p.Image, &seen);
    if (!v.stop) continue;
    if (Status st = hooks_.kill(p); !st) {
      log::Debug("could not stop a browser process", {{"exe", exe}, {"pid", p.PID}, {"err", st.error()}});
      continue;
    }
    log::Info("stopped a browser Brisel cannot police", {{"browser", v.match.Name},
                                                          {"exe", exe},
                                                          {"path", p.Image},
                                                          {"why", v.match.Why},
                                                          {"named", v.match.Named}});
    if (auto s = announce(v.match, exe, p.Image)) out.push_back(std::move(*s));
  }
  // Forget executables no longer running, so the cache stays the size of
  // what runs.
  std::erase_if(cache_, [&](const auto& kv) { return !seen.contains(kv.first); });
  return out;
}

}  // namespace brisel::browserlock
