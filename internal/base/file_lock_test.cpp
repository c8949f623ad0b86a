// The one lock across processes: read-modify-writes of one record by
// several processes at once lose nothing, and a thread that holds a lock
// takes it again without waiting on itself (a record's write inside its
// caller's read-modify-write) while another thread, or a child made by
// fork, waits like another process.
#include "internal/base/file_lock.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/record_file.h"
#include "internal/testsupport/children.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel {
namespace {

inline constexpr ErrorKind kNoList{"no list"};
const RecordFile kList{.noun = "the list", .missing = &kNoList};

Result<std::vector<std::string>> decodeList(const Json& j) {
  if (!j.is_array()) return Fail(Error("not a list"));
  return j.get<std::vector<std::string>>();
}

// Adds name to the record, holding its lock from the read to the write.
bool add(const std::string& path, const std::string& name) {
  auto lock = LockRecord(kList, path);
  if (!lock) return false;
  auto list = LoadRecord(kList, path, decodeList);
  if (!list && !Is(list.error(), kNoList)) return false;
  std::vector<std::string> names = list.value_or(std::vector<std::string>{});
  names.push_back(name);
  return static_cast<bool>(SaveRecord(kList, path, Json(names), nullptr));
}

TEST(FileLock, ProcessesChangingOneRecordAtOnceLoseNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("records/list.json");  // the folder is made under the lock
  constexpr int kChildren = 4;
  constexpr int kEach = 25;
  EXPECT_TRUE(testsupport::InChildren(kChildren, [&](int c) {
    for (int i = 0; i < kEach; i++) {
      if (!add(path, std::to_string(c) + "-" + std::to_string(i))) return false;
    }
    return true;
  }));
  auto list = LoadRecord(kList, path, decodeList);
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::string> want;
  for (int c = 0; c < kChildren; c++) {
    for (int i = 0; i < kEach; i++) want.push_back(std::to_string(c) + "-" + std::to_string(i));
  }
  std::ranges::sort(want);
  std::ranges::sort(*list);
  EXPECT_EQ(*list, want) << "every process's every addition survives";
}

TEST(FileLock, TheHolderTakesItAgainAnotherThreadWaits) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("list.json");
  auto held = FileLock::For(path, Duration(0));
  ASSERT_TRUE(held) << held.error().Message();
  {
    auto again = FileLock::For(path, Duration(0));
    ASSERT_TRUE(again) << again.error().Message();
    ASSERT_TRUE(SaveRecord(kList, path, Json::array({"a"}), nullptr)) << "a write inside its caller's hold";
  }
  // A lock is owned by the thread that took it, so only the outcome leaves.
  auto tryOther = [&](Duration limit) {
    Status got = Ok();
    std::thread([&] {
      auto lock = FileLock::For(path, limit);
      if (!lock) got = Fail(lock.error());
    }).join();
    return got;
  };
  auto other = tryOther(Millisecond * 100);
  ASSERT_FALSE(other) << "the nested holds ended, the first still holds";
  EXPECT_TRUE(Is(other.error(), ErrLockHeld));
  EXPECT_EQ(other.error().Message(), "the lock is held by another process: " + path + ".lock");
  EXPECT_TRUE(testsupport::InChildren(1, [&](int) {
    auto lock = FileLock::For(path, Duration(0));
    return !lock && Is(lock.error(), ErrLockHeld);
  })) << "a child made by fork holds none of its parent's locks";
  *held = FileLock();
  EXPECT_TRUE(tryOther(Duration(0))) << "let go when the last hold ended";
}

// A mark a process holds while it does something: seen by a look from
// another process, never taken by the look, and let go from whichever
// thread drops its descriptor.
TEST(FileLock, AMarkIsSeenWhileItsHolderHoldsIt) {
  testsupport::TempDir dir;
  const std::string mark = dir.Path("record.held");
  EXPECT_FALSE(LockFileHeld(mark)) << "no mark was ever taken";
  EXPECT_FALSE(FileExists(mark)) << "a look creates nothing";
  auto held = LockFileWithin(mark, Duration(0));
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_TRUE(testsupport::InChildren(1, [&](int) { return LockFileHeld(mark); }));
  EXPECT_TRUE(testsupport::InChildren(1, [&](int) {
    auto other = LockFileWithin(mark, Millisecond * 100);
    return !other && Is(other.error(), ErrLockHeld);
  }));
  EXPECT_TRUE(LockFileHeld(mark)) << "the looks took nothing away";
  std::thread([&] { held->reset(); }).join();
  EXPECT_FALSE(LockFileHeld(mark));
  EXPECT_TRUE(LockFileWithin(mark, Duration(0)));
}

}  // namespace
}  // namespace brisel
