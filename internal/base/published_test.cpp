#include "internal/base/published.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brisel {
namespace {

// Two fields that a writer always changes together.
struct Pair {
  int a = 0, b = 0;
};

TEST(Published, ReadersSeeTheNewSnapshotAfterAStore) {
  Published<Pair> p;
  EXPECT_EQ(p.Current().a, 0);
  p.Store(std::make_shared<const Pair>(Pair{1, 1}));
  EXPECT_EQ(p.Current().a, 1);
  // A second object of the same type on the same thread never hands out
  // the first one's cached snapshot.
  Published<Pair> q(std::make_shared<const Pair>(Pair{7, 7}));
  EXPECT_EQ(q.Current().a, 7);
  EXPECT_EQ(p.Current().a, 1);
  p.Store(std::make_shared<const Pair>(Pair{2, 2}));
  EXPECT_EQ(q.Current().a, 7);
  EXPECT_EQ(p.Current().a, 2);
  EXPECT_EQ(p.Load()->b, 2);
}

// Readers on many threads while the writer swaps: every read is one whole
// snapshot, and the readers end up on the last one.
TEST(Published, SwapsUnderConcurrentReaders) {
  Published<Pair> p;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; r++) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const Pair& s = p.Current();
        if (s.a != s.b) torn++;
      }
      if (p.Current().a != 5000) torn++;
    });
  }
  for (int i = 1; i <= 5000; i++) p.Store(std::make_shared<const Pair>(Pair{i, i}));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace brisel
