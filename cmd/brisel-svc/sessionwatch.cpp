#include <nlohmann/json.hpp>

#include "cmd/brisel-svc/sessionwatch.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "internal/base/json.h"
#include "internal/engineloop/alongside.h"
#include "internal/limits/limits.h"
#include "internal/platform/sessions.h"

namespace brisel::svc {

bool spentSite(const std::string& folder, const std::string& host, Time now) {
  if (folder.empty()) return false;
  auto l = limits::Read(folder);
  if (!l || l->Roll(now)) return false;
  for (const std::string& site : l->Blocked) {
    if (engineloop::SiteCovers(site, host)) return true;
  }
  return false;
}

void SiteReader::stop() {
  if (child_) child_->Stop();
  child_.reset();
  out_.reset();
}

std::optional<std::string> SiteReader::next(Duration wait) {
  std::optional<std::string> line = out_->Next(wait);
  if (!line) {
    problem_ = out_->timedOut() ? "the address bar reader did not answer in time"
                                : "the address bar reader stopped: the pipe ended";
    stop();
  }
  return line;
}

// Starting a program can take seconds on a busy machine (or one whose
// scanner checks every new process), so the reader's start is waited for
// apart from its answers: counting it against the answer deadline would
// end every fresh reader there, and sites would never be read.
bool SiteReader::start() {
  auto self = platform::OwnExecutable();
  if (!self) {
    problem_ = self.error().Message();
    return false;
  }
  auto c = session::StartAsUser(*self, {"-site-reader"});
  if (!c) {
    problem_ = "starting the address bar reader: " + c.error().Message();
    return false;
  }
  child_ = std::move(*c);
  out_.emplace(child_->Out);
  return next(kReaderStartDeadline).has_value();
}

std::string SiteReader::ask(uint64_t hwnd, bool close) {
  if (!child_ && !start()) return "";
  Json ask{{"hwnd", hwnd}};
  if (close) ask["close"] = true;
  if (!session::WriteLine(child_->In, CompactJSON(ask))) {
    problem_ = "the address bar reader stopped: the pipe ended";
    stop();
    return "";
  }
  std::optional<std::string> line = next(kReaderDeadline);
  if (!line) return "";
  auto answer = ParseJSON(*line);
  if (!answer || !answer->is_object()) {
    problem_ = "the address bar reader stopped: " + (answer ? std::string("not an answer") : answer.error().Message());
    stop();
    return "";
  }
  problem_.clear();
  if (std::string why = answer->value("why", std::string()); !why.empty()) problem_ = "reading the address bar: " + why;
  return answer->value("host", std::string());
}

// The host to report: none unless a browser is in front and its bar shows
// one; a used-up site's tab is closed and never reported, so it cannot be
// credited further; otherwise the host, while the session is in use or
// someone watches. The bar is read (and a spent tab closed) even while idle.
std::string siteInFront(usage::Probe& probe, SiteReader& reader, const std::string& folder, bool active,
                        Time now) {
  auto [hwnd, path] = probe.Front();
  if (hwnd == 0 || !usage::IsBrowser(usage::NormalizeExe(path))) return "";
  std::string host = reader.ask(hwnd, false);
  if (host.empty()) return "";
  if (spentSite(folder, host, now)) {
    (void)reader.ask(hwnd, true);
    return "";
  }
  return active || usage::Watching() ? host : "";
}

int runSessionWatch(const std::vector<std::string>& args) {
  // A closed pipe must fail the write, not end the process unreported.
  signal(SIGPIPE, SIG_IGN);
  Duration idle = kWatchIdle;
  if (!args.empty()) {
    if (auto d = Duration::Parse(args[0]); d && *d > Duration(0)) idle = *d;
  }
  const std::string folder = args.size() > 1 ? args[1] : "";
  usage::Probe probe(idle);
  SiteReader reader;
  std::string lastProblem;
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    const Time now = Time::Now();
    usage::Sample s = probe.Take(now);
    Json line = Json::object();
    if (!s.Exe.empty()) line["exe"] = s.Exe;
    if (s.Active) line["active"] = true;
    if (std::string site = siteInFront(probe, reader, folder, s.Active, now); !site.empty()) line["site"] = site;
    if (reader.problem() != lastProblem) {
      lastProblem = reader.problem();
      if (!lastProblem.empty()) line["problem"] = lastProblem;
    }
    if (!session::WriteLine(1, CompactJSON(line))) break;
    // Ticks missed while busy are not made up.
    next += std::chrono::nanoseconds(kWatchEvery.Nanoseconds());
    const auto now_steady = std::chrono::steady_clock::now();
    if (next < now_steady) next = now_steady;
    std::this_thread::sleep_until(next);
  }
  reader.stop();
  return 0;
}

int runSiteReader() {
  signal(SIGPIPE, SIG_IGN);
  auto bar = usage::NewAddressBar();
  if (!bar) return 1;
  if (!session::WriteLine(1, CompactJSON(Json{{"ready", true}}))) return 0;
  session::LineReader in(0);
  for (;;) {
    auto line = in.Next();
    if (!line) return 0;
    auto ask = ParseJSON(*line);
    if (!ask || !ask->is_object() || !ask->contains("hwnd") || !(*ask)["hwnd"].is_number_unsigned()) return 0;
    const uint64_t hwnd = (*ask)["hwnd"].get<uint64_t>();
    Json answer = Json::object();
    if (ask->value("close", false)) {
      (void)usage::CloseTab(hwnd);
    } else if (std::string host = bar->Host(hwnd); !host.empty()) {
      answer["host"] = host;
    } else if (!bar->Why().empty()) {
      answer["why"] = bar->Why();
    }
    if (!session::WriteLine(1, CompactJSON(answer))) return 0;
  }
}

}  // namespace brisel::svc
