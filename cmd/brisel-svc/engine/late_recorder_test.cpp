#include "cmd/brisel-svc/engine/late_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brisel::svc {
namespace {

class Counting final : public decision::Recorder {
 public:
  void Record(decision::Event) override { n.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int64_t> n{0};
};

// Before the retry opens a database queries are recorded nowhere; after it,
// every query is, while the DNS side keeps recording from many threads
// without a pause.
TEST(LateRecorder, RecordsNowhereUntilSetThenIntoTheDatabase) {
  LateRecorder late;
  late.Record(decision::Event{});
  auto db = std::make_shared<Counting>();

  std::atomic<bool> set{false}, done{false};
  std::atomic<int64_t> afterSet{0};
  std::vector<std::thread> queries;
  for (int i = 0; i < 4; i++) {
    queries.emplace_back([&] {
      while (!done.load()) {
        const bool wasSet = set.load();
        late.Record(decision::Event{});
        if (wasSet) afterSet.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  late.Set(db);
  set = true;
  while (afterSet.load() < 1000) std::this_thread::yield();
  done = true;
  for (auto& t : queries) t.join();

  EXPECT_GE(db->n.load(), afterSet.load()) << "every query after the database came is recorded in it";
  EXPECT_EQ(db.use_count(), 2) << "the recorder keeps the database alive";
}

}  // namespace
}  // namespace brisel::svc
