#include "internal/config/pending.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/config/hardmoment.h"
#include "internal/config/partner.h"
#include "internal/config/weaken.h"
#include "internal/layout/layout.h"

namespace brisel::config {

Duration Hold(const Config& c, const Config& next, Duration delay, Time now) {
  Duration h = delay;
  if (c.PartnerGone(next)) h = std::max(h, kPartnerGoneHold);
  return hardMomentHold(c, h, now);
}

Duration Hold(const Config& c, const Config& next, Duration delay) {
  return Hold(c, next, delay, Time::Now());
}

Duration HoldAgreed(const Config& c, Duration delay, Time now) {
  return hardMomentHold(c, delay, now);
}

Duration HoldAgreed(const Config& c, Duration delay) { return HoldAgreed(c, delay, Time::Now()); }

bool NeedsKey(const Config& c, const Config& next, Time now) {
  if (!c.PartnerGone(next)) return !Weakens(c, next, now).empty();
  // Removing the partner waits seven days instead of asking for their code;
  // everything else in the edit is judged as usual.
  Config judged = next;
  judged.Protection.Partner = c.Protection.Partner;
  return !Weakens(c, judged, now).empty();
}

bool NeedsKey(const Config& c, const Config& next) { return NeedsKey(c, next, Time::Now()); }

bool PendingChange::HasBase() const { return Base.Validate().has_value(); }

Config MergeEdit(const Config& base, const Config& current, const Config& edited) {
  Config landed = MergeEntries(base, current, edited);
  if (landed.Validate()) return landed;
  // Entries from both sides can together pass a list's limit; the edit
  // then lands with whole lists rather than not at all.
  return Merge(base, current, edited);
}

Config PendingChange::Delta(const Config& current) const {
  if (!HasBase()) return Settings;
  return MergeEdit(Base, current, Settings);
}

PendingChange PendingChange::Fold(const Change& c, Time now, Duration hold) const {
  PendingChange out = *this;
  bool added = false;
  for (const std::string& r : c.Weakens) {
    if (std::find(out.Reasons.begin(), out.Reasons.end(), r) != out.Reasons.end()) continue;
    out.Reasons.push_back(r);
    added = true;
  }
  out.Settings = Merge(c.Old, Settings, c.New);
  // A partner removed (or replaced) by the folded change was removed from
  // the partner it found, not from the one the first change's base knew:
  // landing compares against the base, which would otherwise keep the
  // partner added since and lose the removal.
  if (HasBase() && c.Old.Protection.Partner.Key != c.New.Protection.Partner.Key) {
    out.Base.Protection.Partner = c.Old.Protection.Partner;
  }
  const Time pause_was = Settings.Filtering.PauseUntil, pause_is = out.Settings.Filtering.PauseUntil;
  if (pause_is.IsZero()) {
    out.PauseAskedAt = Time();
  } else if (pause_is != pause_was) {
    out.PauseAskedAt = now;
  } else if (added && PauseAskedAt.IsZero()) {
    out.PauseAskedAt = RequestedAt;  // the pause was asked when the wait started, before it restarts
  }
  if (added) {
    // The wait restarts for the whole change, but a new reason never
    // releases what was already waiting any sooner: a partner removal held
    // for seven days stays held when an ordinary edit is folded in.
    out.RequestedAt = now;
    Time due = now.Add(hold);
    if (due.After(ApplyAfter)) out.ApplyAfter = due;
  }
  return out;
}

std::pair<PendingChange, bool> PendingChange::WithoutPartnerRemoval() const {
  static constexpr std::string_view kPartnerPrefix = "the accountability partner ";
  const std::vector<std::string> partner = weakerPartner(Base, Settings);
  PendingChange out = *this;
  out.Reasons.clear();
  for (const std::string& r : Reasons) {
    if (std::find(partner.begin(), partner.end(), r) != partner.end()) continue;
    if (HasPrefix(r, kPartnerPrefix)) continue;
    out.Reasons.push_back(r);
  }
  if (HasBase()) {
    out.Settings.Protection.Partner = Base.Protection.Partner;
  } else {
    out.Settings.Protection.Partner = Partner{};
  }
  bool empty = out.Reasons.empty();
  return {std::move(out), empty};
}

bool PendingChange::Due(Time now) const { return !now.Before(ApplyAfter); }

Duration PendingChange::Remaining(Time now) const {
  if (!now.Before(ApplyAfter)) return Duration();
  return ApplyAfter.Sub(now).Round(Second);
}

std::string PendingChange::Describe(Time now) const {
  std::string out;
  if (Due(now)) {
    out = "A settings change is due and will be applied shortly.\n";
  } else {
    out = fmt::format("A settings change is waiting {} (requested {}, applies {}).\n",
                      Remaining(now), RequestedAt.RFC3339Seconds(), ApplyAfter.RFC3339Seconds());
  }
  out += "\nIt weakens protection in these ways:\n";
  for (const std::string& r : Reasons) out += fmt::format("  - {}\n", r);
  return out;
}

std::string PendingPath(std::string_view settings_path) {
  return layout::PathIn(DirName(settings_path), layout::File::kPendingChange);
}

Json ToJSON(const PendingChange& p) {
  Json j = Json::object();
  j["requested_at"] = TimeToJSON(p.RequestedAt);
  j["apply_after"] = TimeToJSON(p.ApplyAfter);
  Json reasons = Json::array();
  for (const std::string& r : p.Reasons) reasons.push_back(r);
  j["reasons"] = std::move(reasons);
  j["settings"] = ToJSON(p.Settings);
  j["base"] = ToJSON(p.Base);
  if (!p.PauseAskedAt.IsZero()) j["pause_asked_at"] = TimeToJSON(p.PauseAskedAt);
  return j;
}

namespace {

Status readTime(const Json& j, const char* key, Time* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  auto t = TimeFromJSON(*it);
  if (!t) return Fail(Wrapf(t.error(), "{}", key));
  *out = *t;
  return Ok();
}

Status readReasons(const Json& j, std::vector<std::string>* out) {
  auto it = j.find("reasons");
  if (it == j.end()) return Ok();
  out->clear();
  if (it->is_null()) return Ok();
  if (!it->is_array()) return Fail(Error("reasons: want a list of texts"));
  for (const Json& r : *it) {
    if (!r.is_string()) return Fail(Error("reasons: want a list of texts"));
    out->push_back(r.get<std::string>());
  }
  return Ok();
}

Status readSettings(const Json& j, const char* key, Config* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_object()) return Fail(Errorf("{}: want an object", key));
  if (auto st = FromJSON(*it, out); !st) return Fail(Wrapf(st.error(), "{}", key));
  return Ok();
}

}  // namespace

Status FromJSON(const Json& j, PendingChange* p) {
  if (!j.is_object()) return Fail(Error("a pending change must be a JSON object"));
  if (auto st = readTime(j, "requested_at", &p->RequestedAt); !st) return st;
  if (auto st = readTime(j, "apply_after", &p->ApplyAfter); !st) return st;
  if (auto st = readReasons(j, &p->Reasons); !st) return st;
  if (auto st = readTime(j, "pause_asked_at", &p->PauseAskedAt); !st) return st;
  if (auto st = readSettings(j, "settings", &p->Settings); !st) return st;
  return readSettings(j, "base", &p->Base);
}

namespace {

// The record's words are those the file always had; a change holds two
// whole settings records.
const RecordFile kPendingRecord{.noun = "pending change",
                                .missing = &ErrNoPending,
                                .undecodable = &ErrPendingDamaged,
                                .maxBytes = 2 * kMaxSettingsFileBytes + 4096,
                                .makingFolder = "creating the settings folder",
                                .writing = "",
                                .finalNewline = true};

Result<PendingChange> decodePending(const Json& j) {
  PendingChange p;
  if (auto st = FromJSON(j, &p); !st) return Fail(st.error());
  return p;
}

}  // namespace

Result<PendingChange> LoadPending(const std::string& path) {
  auto p = LoadRecord<PendingChange>(kPendingRecord, path, decodePending);
  if (!p) return p;
  if (auto st = p->Settings.Validate(); !st) {
    return Fail(Error(ErrPendingDamaged, fmt::format("pending change holds invalid settings: {}", st.error().Message())));
  }
  return p;
}

Result<PendingChange> LoadPendingToChange(const std::string& path) {
  auto p = LoadPending(path);
  // Only a file whose text cannot be used: whatever else stands in the
  // way (a folder, a file past the bound) is left for the write to fail on.
  if (p || !Is(p.error(), ErrPendingDamaged)) return p;
  auto aside = MoveRecordAside(kPendingRecord, path);
  std::string text = aside ? fmt::format("{}; it was moved aside to {}", p.error().Message(), Quote(*aside))
                           : fmt::format("{}; it could not be moved aside: {}", p.error().Message(),
                                         aside.error().Message());
  return Fail(Error(ErrPendingDamaged, std::move(text)));
}

Status SavePending(const std::string& path, const PendingChange& p) {
  return SaveRecord(kPendingRecord, path, ToJSON(p), nullptr);
}

Status RemovePending(const std::string& path) {
  auto lock = LockRecord(kPendingRecord, path);
  if (!lock) return Fail(lock.error());
  if (Status st = CheckWritablePath(DirName(path)); !st) return st;
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    return Fail(FromErrno(fmt::format("removing {}", Quote(path)), errno));
  }
  return Ok();
}

Result<std::string> ImportRequest::Encode() const {
  Json j = Json::object();
  if (!Password.empty()) j["password"] = Password;
  j["settings"] = ToJSON(Settings);
  if (!PartnerKey.empty()) {
    auto key = ParseJSON(PartnerKey);
    if (!key) return Fail(Wrapf(key.error(), "encoding request"));
    j["partner_key"] = std::move(*key);
  }
  if (Base) j["base"] = ToJSON(*Base);
  if (!Nonce.empty()) j["nonce"] = Nonce;
  try {
    return j.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
  } catch (const Json::exception& e) {
    return Fail(Wrapf(Error(e.what()), "encoding request"));
  }
}

Result<ImportRequest> DecodeImportRequest(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j) return Fail(Wrapf(j.error(), "parsing import request"));
  if (!j->is_object() || !j->contains("settings"))
    return Fail(Error("import request has no settings"));
  ImportRequest req;
  req.Settings = Default();
  if (auto it = j->find("password"); it != j->end() && !it->is_null()) {
    if (!it->is_string()) return Fail(Error("parsing import request: password: want a text"));
    req.Password = it->get<std::string>();
  }
  const Json& s = j->at("settings");
  if (!s.is_object()) return Fail(Error("parsing import request: settings: want an object"));
  if (auto st = FromJSON(s, &req.Settings); !st)
    return Fail(Wrapf(st.error(), "parsing import request"));
  if (auto it = j->find("partner_key"); it != j->end() && !it->is_null()) {
    req.PartnerKey = CompactJSON(*it);
  }
  if (auto it = j->find("base"); it != j->end() && !it->is_null()) {
    if (!it->is_object()) return Fail(Error("parsing import request: base: want an object"));
    Config base = Default();
    if (auto st = FromJSON(*it, &base); !st) return Fail(Wrapf(st.error(), "parsing import request: base"));
    req.Base = std::move(base);
  }
  if (auto st = req.Settings.Validate(); !st) {
    return Fail(Wrapf(st.error(), "import request holds invalid settings"));
  }
  return req;
}

}  // namespace brisel::config
