// The engine end to end against what lies around it: a settings file that is
// a huge sparse file, a named pipe or a link to /dev/zero, a list with one
// enormous line, a statistics database with a garbage header or a damaged
// page, a disk that fills up (a tiny tmpfs as the machine root, run as root),
// and an upstream that never answers one name. Each time the built
// brisel-svc keeps answering dig, keeps blocking, and stops cleanly on
// SIGTERM.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::Background;
using testing::RunSvc;
using dnstest::DigStatus;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class ResilienceE2E : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    auto u = dnstest::Unbound::Start({{"allowed.test. 300 IN A 192.0.2.10", "blocked.test. 300 IN A 192.0.2.11",
                                       "example.com. 300 IN A 192.0.2.1"},
                                      {}});
    ASSERT_TRUE(u) << u.error().Message();
    unbound_ = std::move(*u);
    settings_ = dir_ + "/settings.json";
    port_ = dnstest::FreePort();
    // One line of 200,000 bytes must not cost the list its other names.
    std::ofstream(dir_ + "/list.txt") << "0.0.0.0 first.test\n"
                                      << std::string(200'000, 'x') << "\n0.0.0.0 blocked.test\n";
    const std::string up = "127.0.0.1:" + std::to_string(unbound_->Port());
    auto saved = RunSvc({"-config", settings_, "-save-config", "-port", std::to_string(port_), "-upstream", up,
                         "-bootstrap", up, "-list-file", dir_ + "/list.txt", "-groups", ""},
                        dir_);
    ASSERT_EQ(saved.Code, 0) << saved.Err;
  }
  std::vector<std::string> runFlags() const {
    return {"-config", settings_, "-db", dir_ + "/brisel.db", "-cache-dir", dir_ + "/cache"};
  }
  // Answers and blocks as configured.
  void ExpectServing(const Background& engine) {
    EXPECT_EQ(DigStatus(port_, "blocked.test"), "NXDOMAIN") << engine.Log();
    EXPECT_EQ(DigStatus(port_, "allowed.test"), "NOERROR") << engine.Log();
  }
  // Puts something in place of the settings file in one rename.
  void Replace(const std::function<void(const std::string&)>& make) {
    const std::string tmp = dir_ + "/settings.new";
    make(tmp);
    ASSERT_EQ(::rename(tmp.c_str(), settings_.c_str()), 0);
  }

  std::unique_ptr<dnstest::Unbound> unbound_;
  std::string settings_;
  uint16_t port_ = 0;
};

void Sparse(const std::string& p) {
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(::ftruncate(fd.get(), off_t{20} << 30), 0);  // 20 GiB, no disk used
}

TEST_F(ResilienceE2E, SettingsThatAreNoSmallRegularFileKeepTheSettingsInForce) {
  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ExpectServing(engine);
  EXPECT_EQ(DigStatus(port_, "first.test"), "NXDOMAIN") << engine.Log();
  EXPECT_NE(engine.Log().find("skipped lines too long to be rules"), std::string::npos) << engine.Log();

  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string cause;
  };
  const Case cases[] = {
      {"a 20 GiB sparse file", Sparse, "over the limit of 16 MiB"},
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file"},
  };
  const std::string refused = "msg=\"settings file is invalid; keeping the previous settings\"";
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Replace(c.make);
    testsupport::Eventually([&] { return Occurrences(engine.Log(), refused) > i; });
    ASSERT_EQ(Occurrences(engine.Log(), refused), i + 1) << engine.Log();
    EXPECT_NE(engine.Log().find(c.cause), std::string::npos) << engine.Log();
    ExpectServing(engine);
  }
  // With a named pipe in place again, stopping never waits on the file.
  Replace([](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); });
  ASSERT_TRUE(testsupport::Eventually([&] { return Occurrences(engine.Log(), refused) > std::size(cases); })) << engine.Log();
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  EXPECT_NE(engine.Log().find("msg=\"engine stopped\""), std::string::npos) << engine.Log();
}

// At start a huge settings file is refused with a clear error and a normal
// failure exit, never an abort.
TEST_F(ResilienceE2E, AHugeSettingsFileAtStartIsAClearError) {
  Replace(Sparse);
  auto run = RunSvc(runFlags(), dir_);
  EXPECT_EQ(run.Code, 1) << run.Err;
  EXPECT_NE(run.Err.find("the file holds 21474836480 bytes, over the limit of 16 MiB"), std::string::npos)
      << run.Err;
}

// A database with a garbage header is moved aside and a new one started;
// DNS never notices, and -stats says what happened.
TEST_F(ResilienceE2E, ADamagedStatisticsDatabaseCostsStatisticsNotDNS) {
  std::ofstream(dir_ + "/brisel.db") << std::string(4096, 'G');
  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ExpectServing(engine);
  EXPECT_NE(engine.Log().find("the statistics database was damaged; it was moved aside"), std::string::npos)
      << engine.Log();
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();

  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    if (e.path().filename().string().starts_with("brisel.db.damaged-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*ReadFile(aside[0]), std::string(4096, 'G'));

  auto stats = RunSvc({"-stats", "-config", settings_, "-db", dir_ + "/brisel.db"}, dir_);
  ASSERT_EQ(stats.Code, 0) << stats.Err;
  EXPECT_NE(stats.Out.find("blocked.test"), std::string::npos) << stats.Out;
  EXPECT_NE(stats.Out.find("A damaged statistics database was moved aside as \"" + aside[0] + "\""),
            std::string::npos)
      << stats.Out;
}

// A database that cannot be opened at all (a folder in its place) turns
// statistics off, not DNS; -stats fails with the error.
TEST_F(ResilienceE2E, AnUnopenableDatabaseRunsWithoutStatistics) {
  ASSERT_TRUE(MakeDirs(dir_ + "/brisel.db"));
  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ExpectServing(engine);
  EXPECT_NE(engine.Log().find("statistics are off: the database cannot be opened"), std::string::npos)
      << engine.Log();
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  auto stats = RunSvc({"-stats", "-config", settings_, "-db", dir_ + "/brisel.db"}, dir_);
  EXPECT_EQ(stats.Code, 1) << stats.Out;
  EXPECT_NE(stats.Err.find("the statistics database \"" + dir_ + "/brisel.db\" cannot be read: "),
            std::string::npos)
      << stats.Err;
}

// One name the upstream never answers (a site whose own servers are down)
// must not move every other look-up off it: each query for it waits out its
// time-out and is answered by the plain tier, while other names keep their
// answers from the configured upstream. The engine's cache is off, so every
// query for that name reaches the upstream again. The two servers answer
// "<any>.which.test" differently, so the answer tells which tier gave it.
TEST_F(ResilienceE2E, OneNameThatIsNeverAnsweredKeepsOtherNamesOnTheUpstream) {
  const auto server = [](const std::string& ip, bool answersSlow) {
    dnstest::UnboundOptions o{{"which.test. 300 IN A " + ip, "blocked.test. 300 IN A 192.0.2.11",
                               "example.com. 300 IN A 192.0.2.1"},
                              {"local-zone: \"which.test.\" redirect"}};
    // "deny" drops a query it has no local data for without any answer.
    if (answersSlow) {
      o.local_data.push_back("slow.test. 300 IN A 192.0.2.3");
    } else {
      o.extra.push_back("local-zone: \"slow.test.\" deny");
    }
    return o;
  };
  auto primary = dnstest::Unbound::Start(server("192.0.2.1", false));
  ASSERT_TRUE(primary) << primary.error().Message();
  auto plain = dnstest::Unbound::Start(server("192.0.2.2", true));
  ASSERT_TRUE(plain) << plain.error().Message();
  auto saved = RunSvc({"-config", settings_, "-save-config", "-port", std::to_string(port_), "-upstream",
                       (*primary)->PlainAddr(), "-bootstrap", (*plain)->PlainAddr(), "-timeout", "2s",
                       "-cache-size", "0", "-list-file", dir_ + "/list.txt", "-groups", ""},
                      dir_);
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  Background engine(runFlags(), dir_, dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();

  const auto answer = [&](const std::string& name) {
    const std::string out = dnstest::RunCommand(
        {"dig", "@127.0.0.1", "-p", std::to_string(port_), name, "+short", "+tries=1", "+time=6"});
    return std::string(TrimSpace(out));
  };
  ASSERT_EQ(answer("first.which.test"), "192.0.2.1") << engine.Log();
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE("after the unanswered name was asked " + std::to_string(i + 1) + " times");
    EXPECT_EQ(answer("slow.test"), "192.0.2.3") << "the plain tier answers the one name";
    EXPECT_EQ(answer("n" + std::to_string(i) + ".which.test"), "192.0.2.1") << engine.Log();
    EXPECT_EQ(DigStatus(port_, "blocked.test"), "NXDOMAIN") << engine.Log();
  }
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
}

// A database whose header is sound but one of its pages is not (the table
// of queries overwritten with garbage after a clean run) opens as if well
// and fails only when written. -stats shows what it read before the
// damage and fails with the error; the engine answers throughout, moves the file aside at
// the first failed write instead of failing every batch for good, stops
// cleanly, and its next start records statistics in a new database.
TEST_F(ResilienceE2E, ADamagedPageInTheStatisticsDatabaseCostsStatisticsNotDNS) {
  if (dnstest::RunCommand({"sh", "-c", "command -v sqlite3"}).empty()) GTEST_SKIP() << "sqlite3 is not installed";
  const std::string db = dir_ + "/brisel.db";
  {
    Background first(runFlags(), dir_, dir_ + "/first.log");
    ASSERT_TRUE(first.WaitForLog("msg=ready")) << first.Log();
    ExpectServing(first);
    ASSERT_EQ(first.Stop(SIGTERM), 0) << first.Log();
  }
  const auto sql = [&](const std::string& q) {
    const std::string out = dnstest::RunCommand({"sqlite3", db, q});
    return std::string(TrimSpace(out));
  };
  ASSERT_EQ(sql("PRAGMA quick_check"), "ok");
  const int64_t pageSize = std::stoll(sql("PRAGMA page_size"));
  const int64_t page = std::stoll(sql("SELECT rootpage FROM sqlite_master WHERE name = 'queries'"));
  ASSERT_GT(page, 1) << "the first page holds the header and the schema";
  {
    UniqueFd fd(::open(db.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    const std::string garbage(static_cast<size_t>(pageSize), 'G');
    ASSERT_EQ(::pwrite(fd.get(), garbage.data(), garbage.size(), (page - 1) * pageSize),
              static_cast<ssize_t>(garbage.size()));
  }
  ASSERT_NE(sql("PRAGMA quick_check"), "ok") << "the page must really be damaged";
  const std::vector<std::string> stats = {"-stats", "-config", settings_, "-db", db};
  auto before = RunSvc(stats, dir_);
  EXPECT_EQ(before.Code, 1) << before.Out;
  EXPECT_NE(before.Err.find("the statistics database \"" + db + "\" cannot be read: "), std::string::npos)
      << before.Err;

  {
    Background engine(runFlags(), dir_, dir_ + "/engine.log");
    ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
    ExpectServing(engine);
    ASSERT_TRUE(engine.WaitForLog("the statistics database was found damaged; it was moved aside")) << engine.Log();
    ExpectServing(engine);
    EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
    EXPECT_EQ(Occurrences(engine.Log(), "msg=\"writing query log\""), 0u) << engine.Log();
    EXPECT_EQ(Occurrences(engine.Log(), "found damaged"), 1u) << engine.Log();
  }
  size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    aside += name.starts_with("brisel.db.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm");
  }
  EXPECT_EQ(aside, 1u);

  {
    Background again(runFlags(), dir_, dir_ + "/again.log");
    ASSERT_TRUE(again.WaitForLog("msg=ready")) << again.Log();
    ExpectServing(again);
    EXPECT_EQ(again.Stop(SIGTERM), 0) << again.Log();
    EXPECT_EQ(Occurrences(again.Log(), "damaged"), 0u) << again.Log();
    EXPECT_EQ(Occurrences(again.Log(), "msg=\"writing query log\""), 0u) << again.Log();
  }
  auto after = RunSvc(stats, dir_);
  ASSERT_EQ(after.Code, 0) << after.Err;
  EXPECT_NE(after.Out.find("blocked.test"), std::string::npos) << after.Out;
  EXPECT_NE(after.Out.find("A damaged statistics database was moved aside as"), std::string::npos) << after.Out;
}

// A small tmpfs mounted for one test and taken down with it.
class TinyDisk {
 public:
  // Why() is empty when mounted, else it says why not.
  TinyDisk(const std::string& at, const std::string& size) : at_(at) {
    if (::geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
    } else if (!MakeDirs(at)) {
      why_ = "cannot make " + at;
    } else if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~TinyDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& Why() const { return why_; }
  // Fills the disk with one file until it is full, then gives back `spare`
  // bytes.
  void Fill(off_t spare) const {
    const std::string path = at_ + "/filler";
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(fd.get(), 0);
    const std::string block(1 << 16, 'f');
    off_t size = 0;
    for (;;) {
      const ssize_t n = ::write(fd.get(), block.data(), block.size());
      if (n <= 0) break;
      size += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(::ftruncate(fd.get(), std::max<off_t>(0, size - spare)), 0);
  }

 private:
  std::string at_;
  std::string why_;
  bool mounted_ = false;
};

// The machine root, the settings, the lists cache and the database on a
// tiny disk that fills up while the engine runs. A change that adds a list
// then reloads every list: the new one cannot be written to the cache and
// is used from memory, the one cached before is read from its copy, so no
// name that was blocked comes free, and the engine answers and stops as
// ever.
// What takes the room on a disk: each file under root with its size.
std::string Sizes(const std::string& root) {
  std::string out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (e.is_regular_file(ec)) out += fmt::format("{} {}\n", e.file_size(ec), e.path().string());
  }
  return out;
}

TEST_F(ResilienceE2E, AFullDiskNeverDropsAListAlreadyLoaded) {
  TinyDisk disk(dir_ + "/disk", "4m");
  if (!disk.Why().empty()) GTEST_SKIP() << disk.Why();
  const std::string root = dir_ + "/disk";
  const std::string settings = root + "/settings.json";
  std::string names;
  for (int i = 0; i < 20000; i++) names += "0.0.0.0 d" + std::to_string(i) + ".list.test\n";
  std::ofstream(dir_ + "/big.txt") << names << "0.0.0.0 blocked.test\n";
  // Too big for the room left once the disk is full.
  std::string more = "0.0.0.0 more.list.test\n";
  for (int i = 0; i < 5000; i++) more += "0.0.0.0 m" + std::to_string(i) + ".list.test\n";
  std::ofstream(dir_ + "/more.txt") << more;
  // Every name under "list.test." has an address upstream, so NXDOMAIN can
  // only come from a block.
  auto every = dnstest::Unbound::Start({{"list.test. 300 IN A 192.0.2.9", "allowed.test. 300 IN A 192.0.2.10",
                                         "blocked.test. 300 IN A 192.0.2.11", "example.com. 300 IN A 192.0.2.1"},
                                        {"local-zone: \"list.test.\" redirect"}});
  ASSERT_TRUE(every) << every.error().Message();
  const std::string up = (*every)->PlainAddr();
  const auto save = [&](const std::string& lists) {
    return RunSvc({"-config", settings, "-save-config", "-port", std::to_string(port_), "-upstream", up,
                   "-bootstrap", up, "-list-file", lists, "-groups", ""},
                  root);
  };
  auto saved = save(dir_ + "/big.txt");
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  Background engine({"-config", settings, "-db", root + "/brisel.db", "-cache-dir", root + "/cache"}, root,
                    dir_ + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  ExpectServing(engine);
  EXPECT_EQ(DigStatus(port_, "more.list.test"), "NOERROR") << engine.Log();
  EXPECT_EQ(DigStatus(port_, "d19999.list.test"), "NXDOMAIN") << engine.Log();
  // The statistics of those lookups are written first: the writer runs at
  // the lowest priority, and on a busy machine its first write (new pages
  // and journals beside the database) could otherwise take the room left
  // below. Events are written in order, so the last lookup's block shows
  // that every one before it is in.
  const auto recorded = [&] {
    auto stats = RunSvc({"-stats", "-config", settings, "-db", root + "/brisel.db"}, root);
    return stats.Code == 0 && stats.Out.find("d19999.list.test") != std::string::npos;
  };
  ASSERT_TRUE(testsupport::Eventually(recorded, 60)) << engine.Log();

  // Room for the settings file, not for a list's cached copy.
  disk.Fill(64 << 10);
  saved = save(dir_ + "/big.txt," + dir_ + "/more.txt");
  ASSERT_EQ(saved.Code, 0) << saved.Err << Sizes(root);
  ASSERT_TRUE(engine.WaitForLog("msg=\"blocklists reloaded\"")) << engine.Log();
  EXPECT_NE(engine.Log().find("could not write the list's cached copy; using the list from memory"),
            std::string::npos)
      << engine.Log();
  for (const char* name : {"blocked.test", "d0.list.test", "d19999.list.test", "more.list.test", "m4999.list.test"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DigStatus(port_, name), "NXDOMAIN") << engine.Log();
  }
  EXPECT_EQ(DigStatus(port_, "allowed.test"), "NOERROR") << engine.Log();
  EXPECT_EQ(engine.Stop(SIGTERM), 0) << engine.Log();
  // Read once the engine has ended: a loss of lists is logged just after
  // the reload.
  EXPECT_EQ(Occurrences(engine.Log(), "fewer lists than before"), 0u) << engine.Log();
}

}  // namespace
}  // namespace brisel::svc
