#include "cmd/brisel/notices.h"

#include <fmt/format.h>

namespace brisel::ui {

namespace {

// Local clock time as HH:MM on the 24-hour clock.
std::string clock(Time t) {
  const CivilTime c = t.LocalCivil();
  return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

bool sameSession(const FocusMoment& a, const FocusMoment& b) { return a.session.Started == b.session.Started; }

std::optional<Notice> phaseNotice(const FocusMoment& next) {
  const config::FocusPhase& p = *next.phase;
  const std::string until = clock(p.To);
  if (p.Kind == "work")
    return Notice{fmt::format("Break's over — block {} of {}", p.Round, next.session.Rounds),
                  fmt::format("The sites you chose are blocked again until {}.", until)};
  const std::string body =
      fmt::format("Take {}. The blocked sites are open until {}.", RoughMinutes(p.To - p.From), until);
  if (p.Kind == "long_break") return Notice{fmt::format("{} blocks done — take a long break", p.Round), body};
  return Notice{fmt::format("Block {} of {} done", p.Round, next.session.Rounds), body};
}

}  // namespace

std::string RoughMinutes(Duration d) {
  const int64_t m = (d + Second * 30) / Minute;
  if (m >= 60) return m % 60 ? fmt::format("{} h {} min", m / 60, m % 60) : fmt::format("{} h", m / 60);
  return fmt::format("{} {}", m, m == 1 ? "minute" : "minutes");
}

std::optional<KeyedNotice> LimitNotice(std::string_view today, const limits::Status& s) {
  if (s.Unlimited) return std::nullopt;
  const bool site = !s.Site.empty();
  if (s.Out) {
    const char* verb = site ? "blocked" : "closed";
    const std::string key = fmt::format("limit-out-{}-{}", s.Key, today);
    if (s.Allowance == 0)
      return KeyedNotice{key, {fmt::format("{} is not allowed today", s.Name),
                               fmt::format("Brisel {} it. It opens again tomorrow.", verb)}};
    return KeyedNotice{key, {fmt::format("Time's up for {} today", s.Name),
                             fmt::format("Its daily time is used up, so Brisel {} it. It opens again tomorrow.", verb)}};
  }
  if (s.Left < 1 || s.Left > 300) return std::nullopt;
  const int64_t minutes = (s.Left + 59) / 60;
  return KeyedNotice{
      fmt::format("limit-warn-{}-{}", s.Key, today),
      {fmt::format("{} {} of {} left today", minutes, minutes == 1 ? "minute" : "minutes", s.Name),
       fmt::format("Brisel {} it when the time is up. Save what you're doing.", site ? "blocks" : "closes")}};
}

FocusMoment FocusMomentOf(const config::FocusSession& s, Time now) { return FocusMoment{s, s.At(now), now}; }

std::optional<Notice> FocusNotice(const FocusMoment& prev, const FocusMoment& next) {
  if (!prev.phase || !sameSession(prev, next)) return std::nullopt;
  if (next.phase) {
    if (prev.phase->Kind == next.phase->Kind && prev.phase->Round == next.phase->Round) return std::nullopt;
    return phaseNotice(next);
  }
  if (!next.session.Ended.IsZero()) return std::nullopt;  // stopped early
  const int64_t n = next.session.Rounds;
  return Notice{"Focus session done",
                fmt::format("{} {}, {} of focus. The sites you blocked for it are open again.", n,
                            n == 1 ? "block" : "blocks", RoughMinutes(next.session.Work * n))};
}

std::optional<std::string> FocusStatus(Time now, const config::FocusSession& s) {
  const auto p = s.At(now);
  if (!p) return std::nullopt;
  const int64_t left = (p->To - now + Minute - Duration(1)) / Minute;
  if (p->Kind == "work") return fmt::format("Focus — block {} of {}, {} min left", p->Round, s.Rounds, left);
  return fmt::format("Break — {} min left, then block {} of {}", left, p->Round + 1, s.Rounds);
}

Notice StoppedNotice(const browserlock::Stopped& s) {
  const std::string& name = s.Name.empty() ? s.Exe : s.Name;
  std::string why = s.Why.empty() ? "an unsupported browser" : s.Why;
  if (why.ends_with('.')) why.pop_back();
  return Notice{fmt::format("{} was closed", name),
                fmt::format("Brisel cannot filter {}, so it is not allowed to run while the browser lock is on. "
                            "Recognised as {}.",
                            name, why)};
}

KeyedNotice UpdateNotice(std::string_view version) {
  return KeyedNotice{fmt::format("update-{}", version),
                     {fmt::format("Brisel {} is available", version),
                      "Open Brisel to update. Installing the new version over this one keeps your settings and "
                      "password."}};
}

std::optional<KeyedNotice> UrgentNotice(const messages::Message& m) {
  if (m.Level != "urgent") return std::nullopt;
  return KeyedNotice{"message-" + m.ID, {m.Title, m.Body.empty() ? "Open Brisel to read it." : m.Body}};
}

std::optional<Notice> DnsWatch::Look(bool apply, bool pointed) {
  if (!apply || pointed) {
    misses_ = 0;
    const bool back = apply && warned_;
    warned_ = false;
    if (back) return Notice{std::string(kDnsBackTitle), "Windows is asking Brisel for every address again."};
    return std::nullopt;
  }
  if (++misses_ < 2 || warned_) return std::nullopt;
  warned_ = true;
  return Notice{std::string(kDnsLostTitle),
                "Windows is using this network's DNS instead of Brisel's, so nothing is being blocked. This happens "
                "when Brisel cannot reach secure DNS, as on some public Wi-Fi, or when its service has stopped. It "
                "takes DNS back as soon as it can; until then, be careful what you sign in to."};
}

}  // namespace brisel::ui
