// The resolver's fallback notes: each time a query is answered by a tier
// other than the configured upstream, the resolver calls back; the notes
// turn those calls into at most one warning a minute and into the small
// file "dns-fallback.json" beside the settings, from which the interface
// tells the user that lookups left the configured upstream, and when.
// Thread safety: note is safe for concurrent use (many query tasks call
// it); mu_ is held only while the record changes and the write starts.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "internal/base/time.h"
#include "internal/config/dnsfallback.h"

namespace brisel::svc {

class FallbackNotes {
 public:
  // How the file is written; by default config::WriteDNSFallback on a task
  // of its own. Tests pass one that runs inline.
  using Writer = std::function<void(const std::string& folder, const config::DNSFallback& rec)>;

  FallbackNotes();
  explicit FallbackNotes(Writer w) : write_(std::move(w)) {}

  // Records the tier's time ("alternate" with the alternate's name, or
  // "plain"); when a folder is known and a minute has passed since the last
  // note, warns once and writes a copy of the record.
  void note(const std::string& tier, const std::string& alternate, const std::string& upstream,
            const std::string& folder, Time now);

  config::DNSFallback Seen() const;

 private:
  Writer write_;
  mutable std::mutex mu_;
  config::DNSFallback seen_;  // under mu_
  Time written_;              // under mu_
};

}  // namespace brisel::svc
