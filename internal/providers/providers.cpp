#include "internal/providers/providers.h"

#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace brisel::providers {
namespace {

// The row with this identifier, or null.
const Provider* Find(std::string_view id) {
  for (const Provider& p : All()) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

// A usable row: offered, with acceptable terms.
bool Usable(const Provider& p) { return !p.Retired && p.Terms.OK; }

std::string WithPort(std::string_view ip) {
  if (ip.find(':') != std::string_view::npos) return fmt::format("[{}]:53", ip);
  return fmt::format("{}:53", ip);
}

}  // namespace

std::string Blocks::Summary() const {
  std::vector<std::string> parts;
  if (Adult) parts.emplace_back("adult content");
  if (Malware) parts.emplace_back("malware");
  if (Ads) parts.emplace_back("ads");
  if (parts.empty()) return "nothing";
  return JoinStrings(parts, ", ");
}

std::optional<Provider> Provider::AlternateProvider() const {
  if (Alternate.empty()) return std::nullopt;
  const Provider* p = Find(Alternate);
  if (p == nullptr || !Usable(*p)) return std::nullopt;
  return *p;
}

std::optional<Provider> Provider::UnfilteredSibling() const {
  if (!Filtered() || Unfiltered.empty()) return std::nullopt;
  const Provider* p = Find(Unfiltered);
  if (p == nullptr || p->Filtered() || !Usable(*p)) return std::nullopt;
  return *p;
}

Result<std::string> Provider::Address(std::string_view transport) const {
  std::string addr;
  if (transport == kDoH) {
    addr = DoH;
  } else if (transport == kDoT) {
    addr = DoT;
  } else if (transport == kPlain) {
    if (!Plain.empty()) addr = WithPort(Plain.front());
  } else {
    return Fail(Errorf("unknown transport {}", Quote(transport)));
  }
  if (addr.empty()) {
    return Fail(Errorf("provider {} does not support {}", Quote(ID), transport));
  }
  return addr;
}

std::vector<std::string> Provider::Bootstrap() const {
  std::vector<std::string> out;
  out.reserve(Plain.size());
  for (const std::string& ip : Plain) out.push_back(WithPort(ip));
  return out;
}

Result<Transport> ParseTransport(std::string_view text) {
  std::string t = ToLower(text);
  if (t == kDoH || t == kDoT || t == kPlain) return t;
  return Fail(Errorf("unknown transport {}: want doh, dot or plain", Quote(text)));
}

Result<Provider> ByID(std::string_view id) {
  if (const Provider* p = Find(id)) return *p;
  return Fail(Errorf("unknown provider {}", Quote(id)));
}

Json ToJSON(const Blocks& b) {
  Json j = Json::object();
  j["adult"] = b.Adult;
  j["malware"] = b.Malware;
  j["ads"] = b.Ads;
  return j;
}

Json ToJSON(const Terms& t) {
  Json j = Json::object();
  j["ok"] = t.OK;
  j["finding"] = t.Finding;
  j["read"] = t.Read;
  j["source"] = t.Source;
  return j;
}

Json ToJSON(const Provider& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["note"] = p.Note;
  if (p.Retired) j["retired"] = true;
  if (!p.Successor.empty()) j["successor"] = p.Successor;
  j["terms"] = ToJSON(p.Terms);
  j["blocks"] = ToJSON(p.Blocks);
  if (!p.Unfiltered.empty()) j["unfiltered"] = p.Unfiltered;
  if (!p.Alternate.empty()) j["alternate"] = p.Alternate;
  j["doh"] = p.DoH;
  j["dot"] = p.DoT;
  j["plain"] = p.Plain;
  return j;
}

}  // namespace brisel::providers
