#include "cmd/brisel-svc/engine/dnsfallback.h"

#include <thread>

#include "internal/base/log.h"

namespace brisel::svc {
namespace {

// A damaged record is kept for a look, not written over unseen.
void keepDamagedAside(const std::string& folder) {
  auto aside = config::MoveDamagedDNSFallbackAside(folder);
  if (!aside) {
    log::Warn("the DNS fallback record is damaged and could not be moved aside; it is written over",
              {{"err", aside.error()}});
  } else if (!aside->empty()) {
    log::Warn("the DNS fallback record was damaged; it was moved aside and a new one is written",
              {{"path", *aside}});
  }
}

}  // namespace

FallbackNotes::FallbackNotes()
    : write_([](const std::string& folder, const config::DNSFallback& rec) {
        // The file is written on a task of its own, so a query never waits
        // for the disk.
        std::thread([folder, rec] {
          keepDamagedAside(folder);
          if (Status st = config::WriteDNSFallback(folder, rec); !st) {
            log::Debug("could not record a DNS fallback", {{"err", st.error()}});
          }
        }).detach();
      }) {}

void FallbackNotes::note(const std::string& tier, const std::string& alternate, const std::string& upstream,
                         const std::string& folder, Time now) {
  std::lock_guard lock(mu_);
  if (tier == "plain") {
    seen_.PlainAt = now;
  } else if (tier == "alternate") {
    seen_.AlternateAt = now;
    seen_.Alternate = alternate;
  } else {
    return;
  }
  if (folder.empty() || (!written_.IsZero() && now.Sub(written_) < Minute)) return;
  written_ = now;
  config::DNSFallback copy = seen_;
  if (tier == "plain") {
    log::Warn("lookups are going out as plain DNS: neither the upstream nor the other operator's resolver "
              "could be reached over encrypted DNS, so this network can read and change them",
              {{"upstream", upstream}});
  } else {
    log::Warn("the upstream could not be reached; lookups are going to the other operator's resolver over "
              "encrypted DNS", {{"upstream", upstream}, {"alternate", alternate}});
  }
  write_(folder, copy);
}

config::DNSFallback FallbackNotes::Seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

}  // namespace brisel::svc
