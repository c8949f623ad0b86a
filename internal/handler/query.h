// One request while the handler decides and answers it. Private to the
// handler's sources.
// Thread safety: confined to the query's own thread.
#pragma once

#include <chrono>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/handler/answers.h"
#include "internal/handler/handler.h"

namespace brisel::handler {

struct Handler::Query {
  const Context& ctx;
  dnsproxy::Proxy& proxy;
  dnsproxy::DNSContext& d;
  SentName name;  // as sent, trailing dot kept
  Time start;
  std::chrono::steady_clock::time_point started;
  // The name lower-cased without its trailing dot (as the proxy parsed it).
  std::string_view Lower() const { return d.q.Name(); }
};

// A block verdict of the handler's own making.
filter::Verdict BlockVerdict(std::string rule, int64_t list, std::string_view listName);
// Whether debug records are written (checked before building one).
bool Debug();

}  // namespace brisel::handler
