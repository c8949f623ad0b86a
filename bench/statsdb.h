// A month of a busy machine's statistics for the benchmarks: rows written
// through the store's own writer (30 days, one in six blocked, most blocks
// attributed to a list), a chunk at a time so the bounded queue never
// drops one.
// Thread safety: call from one thread.
#pragma once

#include <string>

#include <fmt/format.h>

#include "internal/store/store.h"

namespace brisel::bench {

inline void MakeStatsDatabase(const std::string& path, int64_t rows) {
  auto s = store::Store::Open({.Path = path, .Retention = Hour * 24 * 31, .MaxRows = rows}).value();
  const Time now = Time::Now();
  const Duration span = Hour * 24 * 30;
  const Duration step = span / rows;
  for (int64_t i = 0; i < rows; i++) {
    handler::Event e;
    e.Time = now - span + step * i;
    const bool blocked = i % 6 == 0;
    e.Domain = blocked ? fmt::format("ads{}.tracker{}.test", i % 97, i % 13) : fmt::format("www.site{}.test", i % 2000);
    e.Action = blocked ? "block" : "none";
    e.Client = fmt::format("192.168.1.{}", i % 23 + 2);
    e.QType = i % 3 == 0 ? 28 : 1;
    e.ListID = blocked ? (i % 5 == 0 ? 2001 : 7) : 0;
    e.ListName = blocked && i % 5 != 0 ? "Trackers" : "";
    e.Elapsed = Microsecond * (800 + i % 5000);
    s->Record(e);
    if (i % 4000 == 3999) s->Flush();
  }
  (void)s->Close();
}

}  // namespace brisel::bench
