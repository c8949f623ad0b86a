// A fresh temporary folder for one test, removed with everything in it when
// the owner goes, and a GoogleTest fixture base that holds one. Tests write
// real files there instead of making their own mkdtemp helpers.
// Thread safety: a TempDir is owned by one test; Path() is const and safe to
// call from the test's other threads.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace brisel::testsupport {

class TempDir {
 public:
  // Makes "<system temp dir>/brisel-<prefix>-XXXXXX" (TMPDIR is honoured).
  // A test cannot run without it, so a failure ends the program.
  explicit TempDir(std::string_view prefix = "test");
  // Removes the folder recursively; folders an access list left unwritable
  // are opened up first. Errors are ignored: the system's temp cleaner
  // catches what is left.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder itself, absolute.
  const std::string& Dir() const { return dir_; }
  // A path inside the folder ("a/b" for a deeper one); nothing is created.
  std::string Path(std::string_view name) const;

 private:
  std::string dir_;
};

// The folder and everything below it, one line per entry in path order:
// the path below dir ("." for dir), its kind, permission bits (set-id and
// sticky included), owner and group, and a file's content or where a link
// points (a link is described as itself, never followed; nor is a mount
// entered). Comparing two descriptions shows what changed, readably.
std::string DescribeTree(const std::string& dir);

// Fixture base: every test gets its own folder in dir_.
//   class StoreTest : public testsupport::TempDirTest {};
//   TEST_F(StoreTest, X) { Write(Path("a.json")); }
class TempDirTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return temp_.Path(name); }

  TempDir temp_;
  const std::string dir_ = temp_.Dir();
};

}  // namespace brisel::testsupport
