// One request while the handler decides and answers it, and what it keeps
// between its two steps. Private to the handler's sources.
// Thread safety: confined to the thread running the query's current step.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/dnsproxy/proxy.h"
#include "internal/handler/answers.h"
#include "internal/handler/handler.h"

namespace brisel::handler {

struct Handler::QueryState : dnsproxy::HandlerState {
  SentName name;  // as sent, trailing dot kept
  Time start;
  std::chrono::steady_clock::time_point started;
  Decision decision;
  filter::Verdict recorded;  // what Finish records; kept for its memory
  filter::Verdict beneath;   // the block an allow rule lifted; kept for its memory
  // Safe search: the request and question as asked, put back when the
  // safe-search host's answer comes, and the question's wire form.
  dnsproxy::Packet asked;
  dnsproxy::Question original;
  std::vector<uint8_t> question;
};

struct Handler::Query {
  dnsproxy::Proxy& proxy;
  dnsproxy::DNSContext& d;
  QueryState& s;
  SentName& name = s.name;
  Time& start = s.start;
  std::chrono::steady_clock::time_point& started = s.started;
  // The name lower-cased without its trailing dot (as the proxy parsed it).
  std::string_view Lower() const { return d.q.Name(); }
};

// A block verdict of the handler's own making.
filter::Verdict BlockVerdict(std::string rule, int64_t list, std::string_view listName);
// Whether debug records are written (checked before building one).
bool Debug();

}  // namespace brisel::handler
