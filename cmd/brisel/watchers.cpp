#include "cmd/brisel/watchers.h"

#include <chrono>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/layout/layout.h"
#include "internal/netcfg/loopback.h"

namespace brisel::ui {

using namespace std::chrono_literals;

namespace {

// Shows a once-only notice unless its key was shown; records it once shown.
Status showOnce(notify::Sender& panel, NoticesSent& sent, const KeyedNotice& k) {
  if (sent.Sent(k.key)) return Ok();
  if (Status st = panel.Notify(k.notice.title, k.notice.body); !st) return st;
  sent.Mark(k.key);
  return Ok();
}

void every(const Context& ctx, Duration first, Duration then, const std::function<void()>& look) {
  for (Duration wait = first; ctx.Wait(wait); wait = then) look();
}

}  // namespace

void Watchers::CheckDNS(DnsWatch& state) const {
  auto cfg = api.Settings();
  if (!cfg) return;
  auto pointed = netcfg::PointedAtLoopback();
  if (!pointed) {
    log::Debug("could not read the adapters' DNS", {{"err", pointed.error()}});
    return;
  }
  if (auto n = state.Look(cfg->SystemDNS.Apply, *pointed))
    if (Status st = panel.Notify(n->title, n->body); !st)
      log::Debug("could not show the DNS notice", {{"err", st.error()}});
}

void Watchers::CheckLimits() const {
  auto cfg = api.Settings();
  if (!cfg || !cfg->Limits.Enabled || cfg->Limits.Rules.empty()) return;
  const Time t = now();
  Error err("");
  limits::Ledger ledger = limits::ReadOrEmpty(DirName(api.SettingsPath()), &err);
  ledger.Roll(t);
  const std::string today = limits::dayOf(t);
  for (const limits::Status& s : ledger.Statuses(cfg->Limits.Rules, t)) {
    auto n = LimitNotice(today, s);
    if (!n) continue;
    if (Status st = showOnce(panel, sent, *n); !st)
      log::Warn("could not show a time limit notice", {{"err", st.error()}});
  }
}

FocusMoment Watchers::focusNow() const {
  const Time t = now();
  auto cfg = api.Settings();
  return cfg ? FocusMomentOf(cfg->Focus.Session, t) : FocusMoment{{}, std::nullopt, t};
}

void Watchers::CheckFocus(FocusMoment& prev) const {
  auto cfg = api.Settings();
  if (!cfg) return;
  const FocusMoment next = FocusMomentOf(cfg->Focus.Session, now());
  auto n = FocusNotice(prev, next);
  prev = next;
  if (n)
    if (Status st = panel.Notify(n->title, n->body); !st)
      log::Warn("could not show a focus notice", {{"err", st.error()}});
}

void Watchers::CheckBrowserLock(Time& watermark) const {
  auto stops = browserlock::ReadJournal(api.EngineRecord(layout::File::kBrowserLock));
  if (!stops) {
    log::Debug("could not read the browser-lock journal", {{"err", stops.error()}});
    return;
  }
  for (const browserlock::Stopped& s : *stops) {
    if (!(watermark < s.At)) continue;
    watermark = s.At;
    const Notice n = StoppedNotice(s);
    if (Status st = panel.Notify(n.title, n.body); !st)
      log::Debug("could not show a stopped-browser notification", {{"err", st.error()}});
  }
}

void Watchers::CheckUpdate() const {
  if (!update) return;
  auto latest = update();
  if (!latest || !*latest) return;
  if (Status st = showOnce(panel, sent, UpdateNotice(**latest)); !st)
    log::Warn("could not show the update notice", {{"err", st.error()}});
}

void Watchers::CheckMessages() const {
  if (!messages) return;
  auto list = messages();
  if (!list) return;
  for (const messages::Message& m : *list) {
    auto n = UrgentNotice(m);
    if (!n) continue;
    if (Status st = showOnce(panel, sent, *n); !st) {
      log::Warn("could not show an urgent message", {{"id", m.ID}, {"err", st.error()}});
      return;
    }
  }
}

std::vector<std::thread> Watchers::Start(const Context& ctx) const {
  std::vector<std::thread> out;
  out.emplace_back([this, ctx] {
    Time watermark = now();
    every(ctx, Second * 10, Second * 10, [&] { CheckBrowserLock(watermark); });
  });
  out.emplace_back([this, ctx] {
    DnsWatch state;
    every(ctx, Second * 15, Second * 15, [&] { CheckDNS(state); });
  });
  out.emplace_back([this, ctx] {
    every(ctx, Minute * 2, Minute * 60, [&] {
      CheckUpdate();
      CheckMessages();
    });
  });
  out.emplace_back([this, ctx] { every(ctx, Second * 30, Second * 30, [&] { CheckLimits(); }); });
  out.emplace_back([this, ctx] {
    FocusMoment prev = focusNow();
    every(ctx, Second * 5, Second * 5, [&] { CheckFocus(prev); });
  });
  return out;
}

}  // namespace brisel::ui
