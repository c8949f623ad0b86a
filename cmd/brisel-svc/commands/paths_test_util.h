// Test support for the folder and file block tests: the entries of a folder
// to block, made with their own modes and owners, and the mode an entry has
// now.
// Thread safety: confined to the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/base/file.h"

namespace brisel::svc::testing {

// One entry of a folder to block.
struct Entry {
  std::string name;  // below the folder; "" for the folder itself
  bool dir;
  mode_t mode;
  uid_t uid;
};

// A folder three levels deep: a set-group folder, a set-user program, a
// sticky folder open to all and entries of another account.
inline const std::vector<Entry> kNested = {
    {"", true, 0755, 0},         {"top.txt", false, 0640, 0},  {"Sub", true, 02750, 0},
    {"Sub/b", false, 04755, 0},  {"Sub/Deep", true, 01777, 0}, {"Sub/Deep/c", false, 0640, 1234},
    {"Sub/Deep/d", true, 0700, 1234},
};

// Makes each entry below root (root itself for ""), in order, with its mode
// and owner.
inline void MakeEntries(const std::string& root, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    const std::string p = e.name.empty() ? root : root + "/" + e.name;
    if (e.dir) {
      ASSERT_TRUE(MakeDirs(p));
    } else {
      ASSERT_TRUE(WriteFileAtomic(p, e.name, {.sync = false}));
    }
    ASSERT_EQ(chown(p.c_str(), e.uid, e.uid), 0) << p;
    ASSERT_EQ(chmod(p.c_str(), e.mode), 0) << p;
  }
}

// The mode of the entry at p itself (a link is not followed); 01 when it
// cannot be read.
inline mode_t ModeOf(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
}

}  // namespace brisel::svc::testing
