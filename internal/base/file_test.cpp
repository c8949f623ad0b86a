#include "internal/base/file.h"

#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/atomic_file_internal.h"
#include "internal/base/file_lock.h"
#include "internal/base/record_file.h"
#include "internal/testsupport/result.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel {
namespace {

using testsupport::TempDirTest;

class FileTest : public TempDirTest {
 protected:
  // Every name in the folder, to prove no temporary is left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FileTest, OptionsSetTheModeExactly) {
  struct Case {
    std::string name;
    WriteOptions opts;
    mode_t want;
  };
  // The mode must not depend on the umask; restored however the test ends.
  struct Umask {
    mode_t old = ::umask(077);
    ~Umask() { ::umask(old); }
  } umask_077;
  const Case cases[] = {
      {"default", {}, 0644},
      {"a mode", {.mode = 0640}, 0640},
      {"wider than the umask", {.mode = 0666}, 0666},
      {"owner only wins over a mode", {.mode = 0666, .owner_only = true}, 0600},
      {"without fsync", {.sync = false}, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = Path("settings.json");
    ASSERT_TRUE(WriteFileAtomic(p, "old\n"));
    ASSERT_TRUE(WriteFileAtomic(p, c.name, c.opts));
    EXPECT_EQ(*ReadFile(p), c.name);
    EXPECT_EQ(ModeOf(p), c.want);
    EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(FileTest, FailedWriteLeavesOldFileWhole) {
  std::string p = Path("settings.json");
  ASSERT_TRUE(WriteFileAtomic(p, "old contents\n"));
  // A file-size limit makes the write itself fail part way.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = WriteFileAtomic(p, std::string(4096, 'x'));
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Message().starts_with("writing \"" + p + "\": write: ")) << st.error().Message();
  EXPECT_EQ(*ReadFile(p), "old contents\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"settings.json"});
}

// Failures before and after the data is written: the target keeps what it
// had (or stays absent), the temporary is gone, the message names the path.
TEST_F(FileTest, FailureLeavesTheTargetUntouched) {
  struct Case {
    std::string name;
    std::string path;
    WriteOptions opts;
    std::string want_err;
  };
  auto refuse = [](const std::string&) -> Status { return Fail(Error("no access list today")); };
  const Case cases[] = {
      {"folder does not exist", Path("missing/settings.json"), {},
       "writing \"" + Path("missing/settings.json") + "\": create: No such file or directory"},
      {"the step before the rename fails", Path("settings.json"), {.before_rename = refuse},
       "writing \"" + Path("settings.json") + "\": no access list today"},
      {"a folder in the way of the rename", Path("a-folder"), {},
       "writing \"" + Path("a-folder") + "\": rename: Is a directory"},
  };
  ASSERT_TRUE(WriteFileAtomic(Path("settings.json"), "old\n"));
  ASSERT_TRUE(MakeDirs(Path("a-folder")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = WriteFileAtomic(c.path, "new\n", c.opts);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.want_err);
    EXPECT_EQ(*ReadFile(Path("settings.json")), "old\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a-folder", "settings.json"}));
  }
}

TEST_F(FileTest, BeforeRenameSeesTheCompleteTemporary) {
  const std::string p = Path("secret.json");
  std::string seen_path, seen_data;
  WriteOptions opts{.owner_only = true, .before_rename = [&](const std::string& tmp) -> Status {
                      seen_path = tmp;
                      seen_data = *ReadFile(tmp);
                      EXPECT_EQ(ModeOf(tmp), 0600);
                      return Ok();
                    }};
  ASSERT_TRUE(WriteFileAtomic(p, "whole\n", opts));
  EXPECT_EQ(DirName(seen_path), dir_);
  EXPECT_TRUE(seen_path.starts_with(p + ".tmp.")) << seen_path;
  EXPECT_EQ(seen_data, "whole\n");
  EXPECT_FALSE(FileExists(seen_path));
}

// Whatever lies at a temporary name, a link above all, is passed over: not
// followed, not removed; the writer takes the next name.
TEST_F(FileTest, PlantedLinkAtATemporaryNameIsNotFollowed) {
  const std::string p = Path("settings.json"), victim = Path("victim");
  ASSERT_TRUE(WriteFileAtomic(victim, "precious\n"));
  const std::string planted = p + ".tmp.planted", fresh = p + ".tmp.fresh";
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  std::vector<std::string> names{planted, fresh};
  size_t next = 0;
  ASSERT_TRUE(file_internal::WriteFileAtomicWith(p, "data\n", {}, [&] { return names.at(next++); }));
  EXPECT_EQ(next, 2u);
  EXPECT_EQ(*ReadFile(victim), "precious\n");
  EXPECT_EQ(*ReadFile(p), "data\n");
  struct stat st {};
  ASSERT_EQ(::lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(planted), victim) << "not ours to remove";
  EXPECT_FALSE(FileExists(fresh));

  // A name that is always taken ends in an error, the link still untouched.
  Status st2 = file_internal::WriteFileAtomicWith(p, "again\n", {}, [&] { return planted; });
  ASSERT_FALSE(st2.has_value());
  EXPECT_EQ(st2.error().Message(), "writing \"" + p + "\": create: File exists");
  EXPECT_EQ(*ReadFile(p), "data\n");
  EXPECT_EQ(*ReadFile(victim), "precious\n");
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

TEST_F(FileTest, TemporaryNamesDiffer) {
  const std::string p = Path("f");
  const std::string a = file_internal::RandomTempPath(p), b = file_internal::RandomTempPath(p);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with(p + ".tmp.")) << a;
  EXPECT_EQ(a.size(), p.size() + 5 + 16);
}

// Two writers of one file, many times over: neither removes the other's
// temporary, both always succeed, and a reader only ever sees one writer's
// whole content.
TEST_F(FileTest, ConcurrentWritersOfOneFileBothSucceed) {
  const std::string p = Path("shared.json");
  const std::string contents[2] = {std::string(64 * 1024, 'a'), std::string(48 * 1024, 'b')};
  ASSERT_TRUE(WriteFileAtomic(p, contents[0]));
  constexpr int kRounds = 300;
  std::atomic<int> failures{0}, torn{0}, writers_left{2};
  auto writer = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      // Half the rounds without fsync, so the race window is mostly rename.
      if (!WriteFileAtomic(p, contents[id], {.sync = i % 2 == 0})) failures++;
    }
    writers_left--;
  };
  std::thread w0(writer, 0), w1(writer, 1);
  while (writers_left > 0) {
    auto got = ReadFile(p);
    if (!got || (*got != contents[0] && *got != contents[1])) torn++;
  }
  w0.join();
  w1.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  auto last = ReadFile(p);
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == contents[0] || *last == contents[1]);
  EXPECT_EQ(Names(), std::vector<std::string>{"shared.json"}) << "no temporary left behind";
}

// Only plain files of this account named as a temporary of one of the
// given files, old enough, are removed; links, folders and others stay.
TEST_F(FileTest, StaleTemporariesOfNamedFilesAreRemoved) {
  const std::string hex = ".tmp.0123456789abcdef";
  const std::string outside = dir_ + "/outside.key";
  ASSERT_TRUE(WriteFileAtomic(outside, "target"));
  auto plain = [&](const std::string& name) { ASSERT_TRUE(WriteFileAtomic(dir_ + "/" + name, "x")); };
  plain("a.key" + hex);
  plain("b.json" + hex);
  plain("c.json" + hex);       // not one of the named files
  plain("a.key.tmp.0123");     // not a temporary's name
  plain("a.key.tmp.0123456789abcdeg");
  ASSERT_EQ(symlink(outside.c_str(), (dir_ + "/b.json.tmp.fedcba9876543210").c_str()), 0);
  ASSERT_TRUE(MakeDirs(dir_ + "/a.key.tmp.1111111111111111"));
  const std::vector<std::string> names = {"a.key", "b.json"};
  EXPECT_TRUE(RemoveStaleTemporaries(dir_, names, Minute).empty());  // all too young
  EXPECT_EQ(RemoveStaleTemporaries(dir_, names, Duration(0)),
            (std::vector<std::string>{dir_ + "/a.key" + hex, dir_ + "/b.json" + hex}));
  EXPECT_FALSE(FileExists(dir_ + "/a.key" + hex));
  EXPECT_TRUE(FileExists(dir_ + "/c.json" + hex));
  EXPECT_TRUE(FileExists(dir_ + "/a.key.tmp.0123"));
  EXPECT_TRUE(FileExists(dir_ + "/a.key.tmp.0123456789abcdeg"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/b.json.tmp.fedcba9876543210"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/a.key.tmp.1111111111111111"));
  EXPECT_EQ(ReadFile(outside).value_or(""), "target");
  EXPECT_TRUE(RemoveStaleTemporaries(dir_ + "/missing", names, Duration(0)).empty());
}

// The folder the test's guard refuses, and everything below it.
std::string& FencedFolder() {
  static std::string dir;
  return dir;
}

Status RefuseFenced(const std::string& path) {
  const std::string& fenced = FencedFolder();
  if (path == fenced || path.starts_with(fenced + "/")) return Fail(Errorf("{} is fenced off", path));
  return Ok();
}

// Every writer of base asks the installed guard at the moment it writes:
// a refused folder gets no file, lock, folder or removal, and the refusal
// is the writer's error; a folder the guard allows is written as before.
TEST_F(FileTest, EveryWriterAsksThePathGuard) {
  struct Case {
    std::string name;
    std::function<bool(const std::string& dir)> write;  // whether it succeeded
  };
  const Case cases[] = {
      {"atomic write", [](const std::string& d) { return WriteFileAtomic(d + "/settings.json", "{}").has_value(); }},
      {"file lock", [](const std::string& d) { return FileLock::For(d + "/record.json").has_value(); }},
      {"lock file", [](const std::string& d) { return LockFile(d + "/engine.lock").has_value(); }},
      {"bounded lock file",
       [](const std::string& d) { return LockFileWithin(d + "/engine.lock", Second).has_value(); }},
      {"new folder", [](const std::string& d) { return MakeDirs(d + "/logs/old").has_value(); }},
      {"stale temporaries",
       [](const std::string& d) { return !RemoveStaleTemporaries(d, {"kept.json"}, Duration(0)).empty(); }},
      {"damaged record aside",
       [](const std::string& d) {
         static const RecordFile kRecord{.noun = "the record"};
         return MoveRecordAside(kRecord, d + "/kept.json").has_value();
       }},
  };
  const std::string stale = ".tmp.0123456789abcdef";
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    for (const bool fenced : {true, false}) {
      const std::string dir = Path(tc.name + (fenced ? " fenced" : " open"));
      ASSERT_TRUE(MakeDirs(dir));
      ASSERT_TRUE(WriteFileAtomic(dir + "/kept.json", "kept"));
      ASSERT_TRUE(WriteFileAtomic(dir + "/kept.json" + stale, "stale"));
      FencedFolder() = dir;
      SetPathGuard(fenced ? &RefuseFenced : nullptr);
      const bool wrote = tc.write(dir);
      SetPathGuard(nullptr);
      EXPECT_EQ(wrote, !fenced);
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      if (fenced) {
        EXPECT_EQ(names, (std::vector<std::string>{"kept.json", "kept.json" + stale}));
      }
    }
  }
}

TEST_F(FileTest, MissingFileIsNotExist) {
  auto r = ReadFile(Path("nope"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  EXPECT_TRUE(IsErrno(r.error(), ENOENT));
}

TEST_F(FileTest, MakeDirsAndPaths) {
  ASSERT_TRUE(MakeDirs(Path("a/b/c")));
  EXPECT_TRUE(FileExists(Path("a/b/c")));
  EXPECT_EQ(JoinPath("/x/", "/y"), "/x/y");
  EXPECT_EQ(DirName("/x/y"), "/x");
  EXPECT_EQ(BaseName("/x/y/"), "y");
}

}  // namespace
}  // namespace brisel

namespace brisel {
namespace {

// Only a regular file under the limit is read; a pipe, a device, a folder or
// a huge sparse file is refused at once, without blocking or reading it.
TEST_F(FileTest, ReadRegularFileRefusesWhatIsNotASmallRegularFile) {
  ASSERT_TRUE(WriteFileAtomic(Path("small"), "{}\n"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", Path("zero").c_str()), 0);
  ASSERT_TRUE(MakeDirs(Path("folder")));
  {
    UniqueFd fd(::open(Path("sparse").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(::ftruncate(fd.get(), off_t{20} << 30), 0);  // 20 GiB, no disk used
  }
  struct Case {
    std::string name, file;
    size_t limit;
    testsupport::Want<std::string> want;
  };
  auto refused = [&](std::string_view file, std::string_view cause) {
    return testsupport::WantErr(fmt::format("reading \"{}\": {}", Path(file), cause));
  };
  const Case cases[] = {
      {"a small file", "small", kMaxSettingsFileBytes, std::string("{}\n")},
      {"exactly at the limit", "small", 3, std::string("{}\n")},
      {"one byte over the limit", "small", 2, refused("small", "the file holds 3 bytes, over the limit of 2 bytes")},
      {"a huge sparse file", "sparse", kMaxSettingsFileBytes,
       refused("sparse", "the file holds 21474836480 bytes, over the limit of 16 MiB")},
      {"a named pipe", "fifo", kMaxSettingsFileBytes, refused("fifo", "not a regular file")},
      {"a link to a device", "zero", kMaxSettingsFileBytes, refused("zero", "not a regular file")},
      {"a folder", "folder", kMaxSettingsFileBytes, refused("folder", "not a regular file")},
      {"a missing file", "missing", kMaxSettingsFileBytes,
       refused("missing", "open: No such file or directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectResult(ReadRegularFile(Path(c.file), c.limit), c.want);
  }
  EXPECT_TRUE(Is(ReadRegularFile(Path("missing")).error(), ErrNotExist));
}

}  // namespace
}  // namespace brisel
