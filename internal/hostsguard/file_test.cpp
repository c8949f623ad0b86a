// The hosts file on disk: baselines, inspections and reverts in real files,
// and where the file is on the simulated machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/platform/folders.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::hostsguard {
namespace {

std::string CRLF(std::string_view lf) { return ReplaceAll(lf, "\n", "\r\n"); }

// The files lie in a folder of their own inside a simulated machine, which
// changes nothing outside its root.
class HostsFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDirs(dir_)); }
  std::string hosts() const { return dir_ + "/hosts"; }
  void write(const std::string& text) { ASSERT_TRUE(WriteFileAtomic(hosts(), text)); }
  std::string read(const std::string& path) const { return ReadFile(path).value_or("<missing>"); }
  Snapshot baselineOf(const std::string& text) {
    write(text);
    auto s = Take(hosts());
    EXPECT_TRUE(s) << s.error().Message();
    return s.value_or(Snapshot{});
  }
  platform::ScopedMachine machine_;
  const std::string dir_ = machine_.Root() + "/etc";
};

TEST_F(HostsFile, InspectTable) {
  const std::string base = "# Copyright\n127.0.0.1 localhost\n::1 localhost\n192.0.2.7 nas.home\n";
  struct Case {
    std::string name, now;
    std::vector<Entry> added, removed, redirects;
  };
  const Case cases[] = {
      {"unchanged, comments edited", "# edited\n127.0.0.1 localhost\n::1 localhost\n192.0.2.7 nas.home\n", {}, {}, {}},
      {"a redirect appended",
       base + "203.0.113.5 blocked.test\n",
       {{"203.0.113.5", "blocked.test", 5}},
       {},
       {{"203.0.113.5", "blocked.test", 5}}},
      {"a blocking line and an IPv6 redirect",
       base + "0.0.0.0 ads.test\n2001:db8::5 six.test\n",
       {{"0.0.0.0", "ads.test", 5}, {"2001:db8::5", "six.test", 6}},
       {},
       {{"2001:db8::5", "six.test", 6}}},
      {"a baseline entry removed", "# Copyright\n127.0.0.1 localhost\n::1 localhost\n", {}, {{"192.0.2.7", "nas.home", 4}}, {}},
      {"an address changed: one removed, one added",
       "# Copyright\n127.0.0.1 localhost\n::1 localhost\n192.0.2.8 nas.home\n",
       {{"192.0.2.8", "nas.home", 4}},
       {{"192.0.2.7", "nas.home", 4}},
       {{"192.0.2.8", "nas.home", 4}}},
      {"a redirect after a 2 MiB line",
       base + "# " + std::string(size_t{2} << 20, 'x') + "\n203.0.113.5 blocked.test\n",
       {{"203.0.113.5", "blocked.test", 6}},
       {},
       {{"203.0.113.5", "blocked.test", 6}}},
  };
  for (const Case& c : cases) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(c.name + (crlf ? " (CRLF)" : " (LF)"));
      const Snapshot baseline = baselineOf(crlf ? CRLF(base) : base);
      write(crlf ? CRLF(c.now) : c.now);
      auto st = Inspect(hosts(), baseline);
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_TRUE(st->Exists && st->HasBaseline);
      EXPECT_EQ(st->Path, hosts());
      EXPECT_EQ(st->Added, c.added);
      EXPECT_EQ(st->Removed, c.removed);
      EXPECT_EQ(st->Redirects, c.redirects);
      EXPECT_EQ(st->Clean(), c.added.empty() && c.removed.empty());
    }
  }
}

TEST_F(HostsFile, NoBaselineOrNoFile) {
  write("203.0.113.5 blocked.test\n");
  auto none = Inspect(hosts(), Snapshot{});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->HasBaseline);
  EXPECT_EQ(none->Entries.size(), 1u);
  EXPECT_TRUE(none->Added.empty() && none->Redirects.empty());

  const Snapshot baseline = baselineOf("192.0.2.7 nas.home\n");
  ASSERT_EQ(unlink(hosts().c_str()), 0);
  auto missing = Inspect(hosts(), baseline);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Exists);
  EXPECT_TRUE(missing->Clean()) << "nothing counts as removed while the file is missing";
  auto empty = Take(hosts());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Taken());
  EXPECT_TRUE(empty->Entries.empty());
}

TEST_F(HostsFile, BaselineFileRoundTrip) {
  const std::string path = SnapshotPath(dir_ + "/sub/settings.json");
  EXPECT_EQ(path, dir_ + "/sub/hosts-baseline.json");
  Snapshot s{Time::UTC(2026, 3, 1, 12, 0, 0), {{"127.0.0.1", "localhost", 2}, {"::1", "localhost", 0}}, 1};
  ASSERT_TRUE(s.Save(path));
  EXPECT_EQ(read(path),
            "{\n  \"taken_at\": \"2026-03-01T12:00:00Z\",\n  \"entries\": [\n    {\n      \"addr\": \"127.0.0.1\",\n"
            "      \"host\": \"localhost\",\n      \"line\": 2\n    },\n    {\n      \"addr\": \"::1\",\n"
            "      \"host\": \"localhost\"\n    }\n  ],\n  \"version\": 1\n}");
  auto back = LoadSnapshot(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->TakenAt, s.TakenAt);
  EXPECT_EQ(back->Entries, s.Entries);

  Snapshot empty{Time::UTC(2026, 3, 1), {}, 1};
  ASSERT_TRUE(empty.Save(path));
  EXPECT_NE(read(path).find("\"entries\": null"), std::string::npos) << read(path);
}

TEST_F(HostsFile, LoadSnapshotErrors) {
  const std::string path = dir_ + "/hosts-baseline.json";
  auto missing = LoadSnapshot(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNoBaseline));
  EXPECT_EQ(missing.error().Message(), "no hosts file baseline on disk");
  struct Case {
    std::string name, content, want;
  };
  const Case cases[] = {
      {"newer version", R"({"taken_at": "2026-03-01T12:00:00Z", "entries": null, "version": 2})",
       "baseline " + Quote(path) + " has version 2, want 1"},
      {"not JSON", "{ nope", "parsing the baseline " + Quote(path) + ": "},
      {"entries of the wrong shape", R"({"entries": [{"addr": 1}], "version": 1})",
       "parsing the baseline " + Quote(path) + ": an entry is not {addr, host, line}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(path, c.content));
    auto got = LoadSnapshot(path);
    ASSERT_FALSE(got);
    EXPECT_FALSE(Is(got.error(), ErrNoBaseline));
    EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
  }
}

TEST_F(HostsFile, RevertKeepsEveryOtherByte) {
  const std::string before =
      "# Copyright\n127.0.0.1 localhost\n203.0.113.5 bad.test\n203.0.113.5 good.test BAD.test. # keep me\n"
      "# " + std::string(size_t{2} << 20, 'x') + "\n203.0.113.5 bad.test\n0.0.0.0 ads.test";
  const std::string after =
      "# Copyright\n127.0.0.1 localhost\n203.0.113.5 good.test# keep me\n"
      "# " + std::string(size_t{2} << 20, 'x') + "\n0.0.0.0 ads.test";
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    write(crlf ? CRLF(before) : before);
    auto n = Revert(hosts(), {{"203.0.113.5", "bad.test", 3}});
    ASSERT_TRUE(n) << n.error().Message();
    EXPECT_EQ(*n, 3) << "every line is treated, the one after the long line too";
    EXPECT_EQ(read(hosts()), crlf ? CRLF(after) : after);
    EXPECT_EQ(read(BackupPath(hosts())), crlf ? CRLF(before) : before);
  }
}

TEST_F(HostsFile, RevertOfNothingWritesNothing) {
  write("127.0.0.1 localhost\n");
  EXPECT_EQ(Revert(hosts(), {}).value_or(-1), 0);
  EXPECT_EQ(Revert(hosts(), {{"203.0.113.5", "absent.test", 0}}).value_or(-1), 0);
  EXPECT_FALSE(FileExists(BackupPath(hosts())));
}

// The file is replaced by a rename, never rewritten in place: whoever had
// it open still reads the old text whole, the new text arrives whole under
// the name, its permission bits are kept, and no temporary is left.
TEST_F(HostsFile, RevertReplacesTheFileWhole) {
  const std::string before = "127.0.0.1 localhost\r\n203.0.113.5 bad.test\r\n";
  write(before);
  ASSERT_EQ(chmod(hosts().c_str(), 0640), 0);
  const int old = open(hosts().c_str(), O_RDONLY);
  ASSERT_GE(old, 0);
  ASSERT_EQ(Revert(hosts(), {{"203.0.113.5", "bad.test", 2}}).value_or(-1), 1);
  std::string seen(before.size() + 16, '\0');
  ssize_t n = pread(old, seen.data(), seen.size(), 0);
  close(old);
  seen.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(seen, before);
  EXPECT_EQ(read(hosts()), "127.0.0.1 localhost\r\n");
  struct stat st {};
  ASSERT_EQ(stat(hosts().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int files = 0;
  for (const char* name : {"hosts", "hosts.brisel-backup"}) files += FileExists(dir_ + "/" + name);
  EXPECT_EQ(files, 2);
  EXPECT_EQ(system(("test $(ls -A '" + dir_ + "' | wc -l) -eq 2").c_str()), 0) << "a temporary was left behind";
}

// The copy comes first: when it cannot be written the file is not touched.
TEST_F(HostsFile, RevertWithoutACopyChangesNothing) {
  const std::string before = "203.0.113.5 bad.test\n";
  write(before);
  ASSERT_TRUE(MakeDirs(BackupPath(hosts()) + "/in-the-way"));
  auto n = Revert(hosts(), {{"203.0.113.5", "bad.test", 1}});
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().Message().starts_with("saving a copy of " + Quote(hosts()) + " before changing it: "))
      << n.error().Message();
  EXPECT_EQ(read(hosts()), before);
}

// The file is found through the machine's known system folder, whatever the
// calling process's environment says: a doctored SystemRoot cannot point
// the guard at a file of someone else's choosing.
TEST(Path, FromTheKnownSystemFolderNotTheEnvironment) {
  platform::ScopedMachine machine;
  testsupport::TempDir elsewhere("doctored");
  for (const char* var : {"SystemRoot", "windir", "SYSTEMROOT"}) setenv(var, elsewhere.Dir().c_str(), 1);
  auto path = Path();
  for (const char* var : {"SystemRoot", "windir", "SYSTEMROOT"}) unsetenv(var);
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, machine.Root() + "/Windows/System32/drivers/etc/hosts");
  EXPECT_EQ(platform::ToWindowsPath(*path), R"(C:\Windows\System32\drivers\etc\hosts)");
}

}  // namespace
}  // namespace brisel::hostsguard
