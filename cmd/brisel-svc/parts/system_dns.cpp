#include "cmd/brisel-svc/parts/system_dns.h"

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/layout/layout.h"
#include "internal/layoutdirs/layoutdirs.h"
#include "internal/netcfg/snapshot.h"
#include "internal/platform/folders.h"

namespace brisel::svc {

bool pointedAtLoopback(const std::vector<netcfg::Adapter>& adapters) {
  for (const netcfg::Adapter& a : adapters) {
    if (!a.Up || a.Loopback) continue;
    for (const auto* list : {&a.EffectiveV4, &a.EffectiveV6}) {
      for (const std::string& s : *list) {
        if (netcfg::isLoopback(s)) return true;
      }
    }
  }
  return false;
}

bool dnsPointsHere() {
  auto adapters = netcfg::List();
  return adapters && pointedAtLoopback(*adapters);
}

std::optional<DNSHolder> runningDNSHolder(const std::string& record) {
  std::vector<std::string> records;
  if (!record.empty()) records.push_back(record);
  if (auto machine = layoutdirs::MachinePath(layout::File::kDNSSnapshot); machine && *machine != record) {
    records.push_back(*machine);
  }
  for (const std::string& r : records) {
    // The machine's mark is held, with no record beside it, by an engine
    // that keeps its record elsewhere.
    if (auto pid = netcfg::MarkHolder(r)) return DNSHolder{FileExists(r) ? r : "", *pid};
  }
  return std::nullopt;
}

Error besideDNSHolder(const DNSHolder& h, std::string_view what) {
  const std::string who =
      h.pid > 0 ? fmt::format("another Brisel engine (process {})", h.pid) : std::string("another Brisel engine");
  const std::string record = h.record.empty() ? "" : fmt::format(" ({})", platform::ToWindowsPath(h.record));
  return Error(ErrAnotherEngineHoldsDNS,
               fmt::format("{} is this machine's resolver and keeps its DNS, its record{} and its lockdown, so {}; "
                           "stop that engine first (brisel-svc -service stop, when it is the service)",
                           who, record, what));
}

}  // namespace brisel::svc
