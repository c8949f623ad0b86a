#include "internal/base/memory.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/sha256.h"
#include "internal/base/text.h"

namespace brisel {
namespace {

std::string abcDigest() {
  const Sha256Sum s = Sha256Of("abc");
  return HexEncode(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

// Code and constants released under running threads map themselves back
// as they are used: the threads and this one go on computing the same
// answers, in the program's code and in its libraries', and an exception
// (its unwinding tables are read-only data) is still caught.
TEST(Memory, CodeRunsOnAfterItsPagesAreReleased) {
  const std::string want = abcDigest();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, rounds{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        if (abcDigest() != want) wrong++;
        rounds++;
      }
    });
  }
  for (int i = 0; i < 20; i++) {
    EXPECT_GT(ReleaseCodePages(), 0);
    ReturnFreeMemory();
    EXPECT_EQ(abcDigest(), want);
    EXPECT_THROW(throw std::runtime_error("after release"), std::runtime_error);
    // The threads run through the released code before the next round.
    const int seen = rounds.load();
    while (rounds.load() < seen + 8) std::this_thread::yield();
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brisel
