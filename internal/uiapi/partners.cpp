// Adding and removing the accountability partner, and what the partner
// screen says about them.
#include "internal/uiapi/partners.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/config/enforced.h"
#include "internal/config/pending.h"
#include "internal/configfile/edit.h"
#include "internal/configfile/store.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"
#include "internal/platform/folders.h"

namespace brisel::uiapi {
namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The account the phone's app shows: this computer's name.
std::string accountName() {
  auto name = platform::Getenv("COMPUTERNAME");
  return name && !name->empty() ? *name : std::string("this PC");
}

}  // namespace

std::string longDate(Time t) {
  const CivilTime c = t.LocalCivil();
  return fmt::format("{} {} {}", c.day, kMonths[c.month - 1], c.year);
}

std::string longDateTime(Time t) {
  const CivilTime c = t.LocalCivil();
  return fmt::format("{} {} {}, {:02}:{:02}", kDays[c.weekday], c.day, kMonths[c.month - 1], c.hour, c.minute);
}

std::string plainName(std::string_view typed) {
  std::string out;
  const std::string_view s = TrimSpace(typed);
  for (size_t i = 0; i < s.size(); i++) {
    const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (b(0) == 0xD8 && b(1) == 0x9C) { i += 1; continue; }
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xAA && b(2) <= 0xAE))) { i += 2; continue; }
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9) { i += 2; continue; }
    out += s[i];
  }
  return std::string(TrimSpace(out));
}

std::string inFours(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    if (i) out += ' ';
    out += text.substr(i, 4);
  }
  return out;
}

std::string partnerURI(std::string_view secret) { return partner::URI(secret, accountName()); }

PartnerState API::GetPartnerState() const {
  PartnerState st;
  auto s = Settings();
  if (!s) return st;
  const Time t = now();
  const config::Config f = config::Enforced(*s, t);
  const config::Partner& p = s->Protection.Partner;
  st.Set = p.Set();
  st.Name = plainName(p.Name);
  if (!p.Added.IsZero()) st.Added = longDate(p.Added);
  st.InForce = f.Protection.Partner.Set();
  if (st.InForce) {
    config::Config gone = *s;
    gone.Protection.Partner = {};
    const Duration delay = f.Protection.UnblockDelay;
    st.RemoveWaits = roughly(config::Hold(f, gone, delay, t));
    if (Duration now_wait = config::HoldAgreed(f, delay, t); now_wait > Duration(0)) {
      st.RemoveNowWaits = roughly(now_wait);
    }
  }
  // A removal waits only when the waiting change itself changes the
  // partner: a change made against settings with no partner (a partner
  // added while it waited) keeps the one added when it lands. A change
  // recorded without its base replaces the settings whole.
  if (auto pending = config::LoadPending(config::PendingPath(settingsPath_)); pending && st.Set) {
    const config::Config& from = pending->HasBase() ? pending->Base : *s;
    if (from.PartnerGone(pending->Settings)) st.RemovingOn = longDateTime(pending->ApplyAfter);
  }
  return st;
}

Result<PartnerSetup> API::NewPartner(std::string_view name) const {
  // The placeholder key passes the key check, so only the name is judged.
  if (Status st = config::Partner{plainName(name), "0000000000000000", Time()}.Validate(); !st) {
    return Fail(st.error());
  }
  auto secret = partner::NewSecret();
  if (!secret) return Fail(secret.error());
  auto qr = partner::QRSVG(partnerURI(*secret));
  if (!qr) return Fail(qr.error());
  return PartnerSetup{*secret, inFours(*secret), std::move(*qr)};
}

Result<std::vector<std::string>> API::AddPartner(std::string_view name, std::string_view secret,
                                                 std::string_view code, std::string_view password) const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  if (s->Protection.Partner.Set()) {
    return Fail(Errorf("this computer already has an accountability partner; remove them first"));
  }
  if (const std::string& h = s->Protection.PasswordHash; !h.empty()) {
    if (password.empty()) return Fail(Error(partner::ErrNoPassword));
    if (Status st = guard::Hash(h).Verify(password); !st) return Fail(st.error());
  }
  const Time t = now();
  int64_t step = 0;
  if (!partner::Match(secret, code, t, &step)) return Fail(Error(ErrCodeMismatch));
  auto id = partner::ID(secret);
  if (!id) return Fail(id.error());
  auto codes = partner::NewBackupCodes();
  if (!codes) return Fail(codes.error());
  config::Config r = *s;
  r.Protection.Partner = config::Partner{plainName(name), *id, t};
  if (Status st = r.Validate(); !st) return Fail(st.error());
  partner::Key k;
  k.ID = *id;
  k.Secret = std::string(secret);
  k.Backup = codes->second;
  k.LastStep = step;  // the first code is spent
  // The settings transaction, with the key written under the settings lock
  // just before the settings that name it.
  config::EditRequest req;
  req.Base = *s;
  req.Edited = r;
  req.Secret = std::string(password);
  req.Now = t;
  req.KeepSecrets = false;
  req.BeforeWrite = [&](const config::Config& stored, const config::Config&) -> Status {
    if (stored.Protection.Partner.Set()) {
      return Fail(Errorf("this computer already has an accountability partner; remove them first"));
    }
    return partner::Write(partner::KeyPath(settingsPath_), k);
  };
  Status st = config::Edit(settingsPath_, req).Result;
  if (!st && isPermission(st.error())) st = saveElevated(password, partner::Encode(k), r);
  if (!st) return Fail(st.error());
  return codes->first;
}

Status API::RemovePartner(std::string_view code, Time* held_until) const {
  auto s = Settings();
  if (!s) return Fail(s.error());
  if (!s->Protection.Partner.Set()) return Ok();
  config::Config r = *s;
  r.Protection.Partner = {};
  const std::string typed(TrimSpace(code));
  if (!typed.empty()) {
    const Time t = now();
    Status st = partner::Release(partner::ReleasePath(settingsPath_), partner::KeyPath(settingsPath_), typed, t,
                                 config::Enforced(*s, t).Protection);
    // The engine records the release itself when it runs elevated.
    if (!st && isPermission(st.error())) return saveElevated(typed, "", r);
    if (!st) return st;
  }
  return removePartner(*s, r, typed, held_until);
}

Status API::removePartner(const config::Config& stored, const config::Config& without, std::string_view code,
                          Time* held_until) const {
  // The transaction holds the removal back as the pending change (a week
  // without the partner's code, the unblock delay with it), so the file
  // never names no partner while the engine still holds them to their word.
  config::EditRequest req;
  req.Base = stored;
  req.Edited = without;
  req.Now = now();
  req.KeepSecrets = false;
  const config::EditAnswer a = config::Edit(settingsPath_, req);
  if (!a.Result && isPermission(a.Result.error())) return saveElevated(code, "", without);
  if (a.Result && a.Outcome == config::EditOutcome::kHeld && held_until) *held_until = a.HeldUntil(req.Now);
  return a.Result;
}

config::Config API::KeepPartner(const config::Config& edited) const {
  auto s = Settings();
  return s ? keep(*s, edited) : edited;
}

}  // namespace brisel::uiapi
