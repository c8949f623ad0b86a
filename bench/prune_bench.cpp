// links: brisel_store brisel_platform
// The writer's prune of a day's rows of a history of 5,000,000 lookups
// (the long tail of eight days, bench/statsdb.h, kept under
// build/bench-data): the row cap lowered by an eighth of the rows, and the
// prunes run as the writer runs them, each under its usual 20 s limit in
// pieces, the next one at once while the last ran out of time, until the
// cap holds. Printed: the rows deleted, the prunes taken, the time and the
// rows a second. Goal: within a minute on a busy machine. A copy of the
// kept file is pruned, so the kept one stays whole.
//   ./build/bench/prune_bench [--rows N] [--shape month|week|tail|...]
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/statsdb.h"
#include "bench/window.h"
#include "internal/store/tally.h"
#include "internal/store/writer.h"

int main(int argc, char** argv) {
  using namespace brisel;
  using namespace brisel::bench;
  setenv("TZ", "America/New_York", 1);
  tzset();
  const StatsFile f = [&] {
    for (int i = 1; i < argc; i++) {
      if (std::strcmp(argv[i], "--rows") == 0 || std::strcmp(argv[i], "--shape") == 0)
        return StatsFilesOf(argc, argv, Traffic::kTail).front();
    }
    return StatsFile{5'000'000, Traffic::kTail, LabelOf(5'000'000, Traffic::kTail)};
  }();
  const std::string db = CachedStatsDatabase(BuildDir(), f.rows, f.traffic);
  if (db.empty()) return 1;
  std::string tmpl = "/tmp/brisel-prune-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl.data());
  const std::string copy = dir + "/brisel.db";
  std::filesystem::copy_file(db, copy);
  std::filesystem::copy_file(store::TalliesPath(db), store::TalliesPath(copy));
  auto c = std::move(*store::sqlite::Conn::Open(store::sqlite::FileURI(copy, ""), {}));
  if (!c->Exec(fmt::format("ATTACH DATABASE '{}' AS tallies", store::TalliesPath(copy)))) return 1;
  // The writer's connection: its journal's settings and its page cache.
  if (!c->Exec("PRAGMA synchronous = NORMAL; PRAGMA tallies.synchronous = NORMAL")) return 1;
  if (!store::BoundWriterCache(*c)) return 1;
  const store::Config cfg =
      store::Config{.Path = copy, .Retention = Hour * 24 * 31, .MaxRows = f.rows - f.rows / 8}.withDefaults();
  int64_t total = 0, pieceSize = 0;
  int prunes = 0, failed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (bool unfinished = true; unfinished; prunes++) {
    int64_t deleted = 0;
    // As the writer does: a failed prune is logged, and one that left rows
    // goes on at the next tick.
    if (auto st = store::PruneWith(*c, cfg, true, {nullptr, &unfinished, &pieceSize}, &deleted); !st) {
      std::fprintf(stderr, "pruning: %s\n", st.error().Message().c_str());
      if (++failed > 20) return 1;
    }
    total += deleted;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("| %s: a prune of %lld rows | %d prunes (%d failed), %.1f s, %.0f rows a second |\n", f.label.c_str(),
              static_cast<long long>(total), prunes, failed, s, static_cast<double>(total) / s);
  (void)c->Close();
  std::filesystem::remove_all(dir);
  return 0;
}
