#include "internal/logfile/logfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/testsupport/children.h"

namespace brisel::logfile {
namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

std::string Read(const std::string& p) {
  auto r = ReadFile(p);
  return r ? *r : "<missing>";
}

TEST(Writer, Rotation) {
  struct Case {
    std::string name;
    int64_t max;
    int keep;
    std::vector<std::string> writes;
    std::vector<std::pair<std::string, std::string>> want;  // suffix -> content
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"entry past the limit goes to a fresh file", 10, 2, {"12345", "678901"},
       {{"", "678901"}, {".1", "12345"}}, {".2"}},
      {"entry exactly at the limit stays", 10, 2, {"12345", "67890"}, {{"", "1234567890"}}, {".1"}},
      {"oversized entry on an empty file is written without rotation", 4, 2, {"0123456789"},
       {{"", "0123456789"}}, {".1"}},
      {"three rotations keep two generations", 4, 2, {"aaaa", "bbbb", "cccc", "dddd"},
       {{"", "dddd"}, {".1", "cccc"}, {".2", "bbbb"}}, {".3"}},
      {"keep of one", 4, 1, {"aaaa", "bbbb", "cccc"}, {{"", "cccc"}, {".1", "bbbb"}}, {".2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string path = d.Path("logs/brisel.log");
    auto w = Open(path, c.max, c.keep);
    ASSERT_TRUE(w) << w.error().Message();
    for (const std::string& s : c.writes) {
      auto n = (*w)->Write(s);
      ASSERT_TRUE(n) << n.error().Message();
      EXPECT_EQ(*n, s.size());
    }
    for (const auto& [suffix, content] : c.want) EXPECT_EQ(Read(path + suffix), content) << suffix;
    for (const std::string& suffix : c.absent) EXPECT_FALSE(FileExists(path + suffix)) << suffix;
  }
}

TEST(Writer, DefaultsAndReopenKeepsSize) {
  TempDir d;
  std::string path = d.Path("brisel.log");
  {
    std::ofstream(path) << "123";
  }
  auto w = Open(path, 5, 0);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write("456"));  // 3 + 3 > 5: rotates although opened fresh
  EXPECT_EQ(Read(path), "456");
  EXPECT_EQ(Read(path + ".1"), "123");
  EXPECT_EQ((*w)->Path(), path);
}

TEST(Writer, WriteAfterClose) {
  TempDir d;
  std::string path = d.Path("brisel.log");
  auto w = Open(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write("a"));
  ASSERT_TRUE((*w)->Close());
  EXPECT_TRUE((*w)->Close());
  auto n = (*w)->Write("b");
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), ErrClosed));
  EXPECT_EQ(Read(path), "a");
}

TEST(Writer, FailedRotationKeepsAppending) {
  TempDir d;
  std::string path = d.Path("brisel.log");
  auto w = Open(path, 4, 1);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write("aaaa"));
  // Generation 1 is a folder that is not empty: the current file cannot be
  // renamed over it.
  ASSERT_TRUE(MakeDirs(path + ".1/x"));
  ASSERT_TRUE((*w)->Write("bbbb"));
  std::string got = Read(path);
  EXPECT_EQ(got.substr(0, 4), "aaaa");
  EXPECT_NE(got.find("logfile: could not rotate: rotating the log file: rename: "), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 5), "\nbbbb");
}

// Regression: a file that cannot be opened again during a rotation used to
// end logging for good; the next write now opens it again.
TEST(Writer, FailedReopenIsRetriedOnTheNextWrite) {
  TempDir d;
  std::string path = d.Path("brisel.log");
  auto w = Open(path, 4, 1);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write("aaaa"));
  // Someone removes the file and leaves a folder in its place, and
  // generation 1 cannot be replaced: the rotation cannot rename the current
  // path away, and opening it again fails.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(MakeDirs(path + "/y"));
  ASSERT_TRUE(MakeDirs(path + ".1/x"));
  auto n = (*w)->Write("bbbb");
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().Message().find("opening log file"), std::string::npos) << n.error().Message();
  // The obstacle goes away: logging resumes.
  fs::remove_all(path);
  auto again = (*w)->Write("cccc");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(Read(path), "cccc");
}

TEST(Writer, OpenErrors) {
  TempDir d;
  std::string file = d.Path("plain");
  { std::ofstream(file) << "x"; }
  auto w = Open(file + "/brisel.log");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message().rfind("creating log directory: ", 0), 0u) << w.error().Message();
  ASSERT_TRUE(MakeDirs(d.Path("adir")));
  auto w2 = Open(d.Path("adir"));
  ASSERT_FALSE(w2);
  EXPECT_EQ(w2.error().Message().rfind("opening log file \"" + d.Path("adir") + "\": ", 0), 0u)
      << w2.error().Message();
}

// Fault mended: the log and crash files were opened through whatever their
// names led to, so a link planted under them would have the service write
// into a file elsewhere. Neither file is ever opened through a link or a
// second name, and what the name led to stays as it was.
TEST(Writer, ALinkUnderTheNameIsNeverWrittenThrough) {
  struct Case {
    std::string name;
    std::function<int(const std::string& target, const std::string& at)> plant;
    bool targetExists;
    std::string wantCause;
  };
  const Case cases[] = {
      {"symbolic link to a file",
       [](const std::string& t, const std::string& at) { return symlink(t.c_str(), at.c_str()); }, true,
       "open: "},
      {"symbolic link to nothing yet",
       [](const std::string& t, const std::string& at) { return symlink(t.c_str(), at.c_str()); }, false,
       "open: "},
      {"second name of a file elsewhere",
       [](const std::string& t, const std::string& at) { return link(t.c_str(), at.c_str()); }, true,
       "it has another name, so writing to it would change a file elsewhere"},
      // Nobody reads it, so it is refused at once rather than holding the open up.
      {"a pipe", [](const std::string&, const std::string& at) { return mkfifo(at.c_str(), 0666); }, false,
       "open: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const std::string target = d.Path("elsewhere/system.ini");
    ASSERT_TRUE(MakeDirs(d.Path("elsewhere")));
    if (c.targetExists) std::ofstream(target) << "keep";
    ASSERT_TRUE(MakeDirs(d.Path("data")));
    for (const std::string name : {"brisel.log", "crash.log"}) {
      SCOPED_TRACE(name);
      const std::string at = d.Path("data/" + name);
      ASSERT_EQ(c.plant(target, at), 0);
      Status st = name == "crash.log" ? CrashTo(at) : [&]() -> Status {
        auto w = Open(at);
        if (!w) return Fail(w.error());
        auto n = (*w)->Write("written through\n");
        return n ? Ok() : Fail(n.error());
      }();
      ASSERT_FALSE(st);
      const std::string want = (name == "crash.log" ? "opening the crash file: " : "opening log file " + Quote(at) + ": ") + c.wantCause;
      EXPECT_EQ(st.error().Message().rfind(want, 0), 0u) << st.error().Message();
      EXPECT_EQ(Read(target), c.targetExists ? "keep" : "<missing>");
      ASSERT_EQ(unlink(at.c_str()), 0);
    }
  }
}

TEST(CrashTo, TruncatesOnlyPastTheLimit) {
  struct Case {
    std::string name;
    size_t size;
    bool emptied;
  };
  const Case cases[] = {
      {"exactly 1 MiB is appended to", 1048576, false},
      {"one byte more is emptied", 1048577, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string path = d.Path("crash.log");
    { std::ofstream(path) << std::string(c.size, 'x'); }
    ASSERT_TRUE(testsupport::OnlyThread()) << "the child runs real code";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!CrashTo(path)) _exit(2);
      abort();
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    std::string got = Read(path);
    size_t report = got.find("fatal error: signal ABRT");
    ASSERT_NE(report, std::string::npos);
    EXPECT_EQ(report, c.emptied ? 0u : c.size);
  }
}

TEST(CrashTo, UnhandledException) {
  TempDir d;
  std::string path = d.Path("sub/crash.log");
  ASSERT_TRUE(testsupport::OnlyThread()) << "the child runs real code";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!CrashTo(path)) _exit(2);
    // An exception that leaves a thread's function ends the process.
    std::thread([] { throw std::runtime_error("the engine fell over"); }).join();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(Read(path).find("fatal error: unhandled exception: the engine fell over"), std::string::npos);
}

}  // namespace
}  // namespace brisel::logfile
