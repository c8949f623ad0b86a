#include <algorithm>

#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/partner/partner.h"

namespace brisel::partner {
namespace {

constexpr ErrorKind ErrNoKeyFile{"no partner key file"};
constexpr ErrorKind ErrKeyDamaged{"the partner key file is damaged"};

// Indented with a final new line, as the format always was, and private.
const RecordFile kKeyRecord{.noun = "the partner key file",
                            .missing = &ErrNoKeyFile,
                            .undecodable = &ErrKeyDamaged,
                            .maxBytes = size_t{64} << 10,
                            .makingFolder = "creating the settings folder",
                            .writing = "",
                            .finalNewline = true,
                            .ownerOnly = true};

constexpr char kNoKey[] =
    "this computer has no key for its accountability partner; removing the partner, which waits a week, is the "
    "way out";

Json toJSON(const Key& k) {
  Json j = Json::object();
  j["id"] = k.ID;
  j["secret"] = k.Secret;
  if (!k.Backup.empty()) j["backup"] = k.Backup;
  if (k.LastStep != 0) j["last_step"] = k.LastStep;
  if (!k.Accepted.empty()) j["accepted"] = k.Accepted;
  if (!k.AcceptedUntil.IsZero()) j["accepted_until"] = TimeToJSON(k.AcceptedUntil);
  if (k.Failures != 0) j["failures"] = k.Failures;
  if (!k.LockedUntil.IsZero()) j["locked_until"] = TimeToJSON(k.LockedUntil);
  return j;
}

Status readTime(const Json& j, const char* key, Time* out) {
  if (!j.contains(key)) return Ok();
  auto t = TimeFromJSON(j[key]);
  if (!t) return Fail(t.error());
  *out = *t;
  return Ok();
}

Result<Key> fromJSON(const Json& j) {
  if (!j.is_object()) return Fail(Errorf("want a JSON object"));
  Key k;
  try {
    k.ID = j.value("id", "");
    k.Secret = j.value("secret", "");
    if (j.contains("backup") && !j["backup"].is_null()) k.Backup = j["backup"].get<std::vector<std::string>>();
    k.LastStep = j.value("last_step", int64_t{0});
    k.Accepted = j.value("accepted", "");
    k.Failures = j.value("failures", int64_t{0});
  } catch (const std::exception& e) {
    return Fail(Error(e.what()));
  }
  if (Status st = readTime(j, "accepted_until", &k.AcceptedUntil); !st) return Fail(st.error());
  if (Status st = readTime(j, "locked_until", &k.LockedUntil); !st) return Fail(st.error());
  return k;
}

// Steps 3 to 7 of a check on the record; whether the record changed.
bool decide(Key* k, std::string_view code, Time now, bool* accepted) {
  std::string h = hashCode(code);
  if (!k->Accepted.empty() && now < k->AcceptedUntil && sameHash(h, k->Accepted)) {
    *accepted = true;
    return false;
  }
  int64_t step = 0;
  *accepted = false;
  if (Match(k->Secret, code, now, &step) && step > k->LastStep) {
    k->LastStep = step;
    *accepted = true;
  } else {
    auto it = std::find_if(k->Backup.begin(), k->Backup.end(), [&](const std::string& b) { return sameHash(h, b); });
    if (it != k->Backup.end()) {
      k->Backup.erase(it);
      *accepted = true;
    }
  }
  if (*accepted) {
    k->Accepted = h;
    k->AcceptedUntil = now + kAcceptGrace;
    k->Failures = 0;
    k->LockedUntil = Time();
  } else if (++k->Failures >= kMaxFailures) {
    k->LockedUntil = now + kLockOut;
    k->Failures = 0;
  }
  return true;
}

}  // namespace

Result<Key> Read(const std::string& path) {
  auto text = ReadRegularFile(path, kKeyRecord.maxBytes);
  if (!text) {
    if (Is(text.error(), ErrNotExist)) return Fail(Error(kNoKey));
    return Fail(text.error());
  }
  auto k = Decode(*text);
  if (!k) return Fail(Error(ErrKeyDamaged, fmt::format("{}: {}", ErrKeyDamaged.text, k.error().Message())));
  return k;
}

namespace {

// A damaged key, met by a check that would write the key back, is kept
// aside for a person to look at (it holds the secret a repair needs),
// never written over; the refusal says where it went.
Error keptAside(const std::string& path, const Error& damaged) {
  auto aside = MoveRecordAside(kKeyRecord, path);
  if (!aside) return Errorf("{}; it could not be moved aside: {}", damaged.Message(), aside.error().Message());
  return Errorf("{}; it was moved aside to {}", damaged.Message(), Quote(*aside));
}

}  // namespace

Result<Key> Decode(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j) return Fail(j.error());
  return fromJSON(*j);
}

std::string Encode(const Key& k) { return toJSON(k).dump(); }

Status Write(const std::string& path, const Key& k) {
  return SaveRecord(kKeyRecord, path, toJSON(k), guard::ProtectSecret);
}

Status Check(const std::string& key_path, std::string_view partner_key, std::string_view code, Time now) {
  // Checks of one key by the interface and the engine's commands run one
  // after the other: each reads the counters the previous one wrote.
  auto lock = LockRecord(kKeyRecord, key_path);
  if (!lock) return Fail(lock.error());
  auto k = Read(key_path);
  if (!k && Is(k.error(), ErrKeyDamaged)) return Fail(keptAside(key_path, k.error()));
  if (!k) return Fail(k.error());
  if (k->ID != partner_key) return Fail(Error(kNoKey));
  static const std::string lockedText = fmt::format(
      "too many wrong codes in a row; Brisel takes another in {} minutes", kLockOut.Nanoseconds() / Minute.Nanoseconds());
  if (now < k->LockedUntil) return Fail(Error(guard::ErrIncorrectPassword, lockedText));
  bool accepted = false;
  if (decide(&*k, code, now, &accepted)) {
    if (Status st = Write(key_path, *k); !st) return Fail(Wrapf(st.error(), "could not record the code"));
  }
  if (!accepted) return Fail(Error(guard::ErrIncorrectPassword, "that code is not correct"));
  return Ok();
}

}  // namespace brisel::partner
