#include "internal/config/dnsfallback.h"

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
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

DNSFallback ReadDNSFallback(const std::string& folder) {
  auto text = ReadRegularFile(layout::PathIn(folder, layout::File::kDNSFallback));
  if (!text) return {};
  auto j = ParseJSON(*text);
  if (!j) return {};
  DNSFallback f;
  if (!FromJSON(*j, &f)) return {};
  return f;
}

Status WriteDNSFallback(const std::string& folder, const DNSFallback& f) {
  return WriteFileAtomic(layout::PathIn(folder, layout::File::kDNSFallback), CompactJSON(ToJSON(f)));
}

}  // namespace brisel::config
