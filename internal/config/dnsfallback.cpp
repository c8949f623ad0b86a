#include "internal/config/dnsfallback.h"

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/record_file.h"
#include "internal/config/json_read.h"
#include "internal/layout/layout.h"

namespace brisel::config {

Json ToJSON(const DNSFallback& f) {
  Json j = Json::object();
  if (!f.AlternateAt.IsZero()) j["alternate_at"] = TimeToJSON(f.AlternateAt);
  if (!f.Alternate.empty()) j["alternate"] = f.Alternate;
  if (!f.PlainAt.IsZero()) j["plain_at"] = TimeToJSON(f.PlainAt);
  return j;
}

Status FromJSON(const Json& j, DNSFallback* f) {
  if (j.is_null()) return Ok();
  if (!j.is_object()) return Fail(jsonread::TypeError("dns fallback", "an object", j));
  if (auto s = jsonread::Read(j, "", "alternate_at", &f->AlternateAt); !s) return s;
  if (auto s = jsonread::Read(j, "", "alternate", &f->Alternate); !s) return s;
  return jsonread::Read(j, "", "plain_at", &f->PlainAt);
}

namespace {

constexpr ErrorKind ErrNoFallback{"no DNS fallback record"};
constexpr ErrorKind ErrFallbackDamaged{"the DNS fallback record is damaged"};

// Compact without a final new line, as the format always was.
const RecordFile kFallbackRecord{.noun = "the DNS fallback record",
                                 .missing = &ErrNoFallback,
                                 .undecodable = &ErrFallbackDamaged,
                                 .maxBytes = size_t{64} << 10,
                                 .makingFolder = "creating the settings folder",
                                 .writing = "",
                                 .compact = true};

Result<DNSFallback> decodeFallback(const Json& j) {
  DNSFallback f;
  if (Status st = FromJSON(j, &f); !st) return Fail(st.error());
  return f;
}

Result<DNSFallback> loadFallback(const std::string& path) {
  return LoadRecord<DNSFallback>(kFallbackRecord, path, decodeFallback);
}

}  // namespace

DNSFallback ReadDNSFallback(const std::string& folder) {
  return loadFallback(layout::PathIn(folder, layout::File::kDNSFallback)).value_or(DNSFallback{});
}

Status WriteDNSFallback(const std::string& folder, const DNSFallback& f) {
  return SaveRecord(kFallbackRecord, layout::PathIn(folder, layout::File::kDNSFallback), ToJSON(f), nullptr);
}

Result<std::string> MoveDamagedDNSFallbackAside(const std::string& folder) {
  const std::string path = layout::PathIn(folder, layout::File::kDNSFallback);
  auto lock = LockRecord(kFallbackRecord, path);
  if (!lock) return Fail(lock.error());
  auto f = loadFallback(path);
  if (f || !Is(f.error(), ErrFallbackDamaged)) return std::string();
  return MoveRecordAside(kFallbackRecord, path);
}

}  // namespace brisel::config
