// Whether this machine's DNS points at Brisel, as its adapters tell: the
// engine's egress lockdown and the -egress and -show-dns commands ask; and
// whether another engine that runs holds it, which the engine's start and
// -restore-dns ask before they change anything of the machine.
// Thread safety: keeps no state; safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/netcfg/adapters.h"

namespace brisel::svc {

// Whether an adapter that is up and not loopback has a loopback address
// among its effective DNS servers.
bool pointedAtLoopback(const std::vector<netcfg::Adapter>& adapters);
// Whether this machine's DNS points at Brisel now, as far as its adapters
// tell; an unreadable adapter table counts as no.
bool dnsPointsHere();

// The kind of the refusal an engine or -restore-dns gives while another
// engine holds this machine's DNS.
inline constexpr ErrorKind ErrAnotherEngineHoldsDNS{"another Brisel engine holds this machine's DNS"};

// An engine that runs and holds this machine's DNS: the record it keeps
// (empty when it keeps it elsewhere, beside its -db) and its process id (0
// when the record does not say).
struct DNSHolder {
  std::string record;
  int64_t pid = 0;
};
// The engine holding the mark beside the record at `record` (the one this
// run uses), or beside the machine's own record (an engine run with -db
// keeps its record elsewhere, but the machine's DNS and its lockdown are
// one); nullopt when none does. A standard user cannot open a mark and
// sees none, but cannot change DNS either.
std::optional<DNSHolder> runningDNSHolder(const std::string& record);
// The refusal beside that engine, `what` saying what this run does instead
// ("this engine does not start"), as one sentence of kind
// ErrAnotherEngineHoldsDNS.
Error besideDNSHolder(const DNSHolder& h, std::string_view what);

}  // namespace brisel::svc
