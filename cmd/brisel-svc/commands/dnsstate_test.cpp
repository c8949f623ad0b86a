// -show-dns and -restore-dns as a person sees them: the built brisel-svc
// on a simulated machine, its whole output and exit code compared with the
// golden text of each situation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <functional>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/netcfg/adapters.h"
#include "internal/netcfg/snapshot.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"

namespace brisel::svc {
namespace {

using netcfg::testing::kDhcpGUID;
using netcfg::testing::kStaticGUID;

constexpr char kStaticKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{A1B2C3D4-0000-4000-8000-00000000BEEF}";

// One row of the adapter table, as -show-dns pads it for these adapters.
// w4 and w6 are the widths of the two server columns.
std::string Row(size_t w4, size_t w6, std::string_view a, std::string_view s, std::string_view v4, std::string_view v6,
                std::string_view o) {
  return fmt::format("{:<29}{:<10}{:<{}}{:<{}}{}\n", a, s, v4, w4, v6, w6, o);
}

std::string Table(bool taken) {
  const char* lan4 = taken ? "[127.0.0.1]" : "[192.0.2.53 192.0.2.54]";
  const size_t w4 = taken ? 13 : 25, w6 = taken ? 10 : 16;
  auto Row = [&](auto... cells) { return svc::Row(w4, w6, cells...); };
  return Row("ADAPTER", "STATE", "IPv4 DNS", "IPv6 DNS", "ORIGIN") +
         Row("Ethernet", "ELIGIBLE", taken ? "[127.0.0.1]" : "[192.168.1.1]", taken ? "[::1]" : "[fd00::1]",
             taken ? "static v4+v6" : "dhcp") +
         Row("Wi-Fi", "down", "[]", "[]", "dhcp") + Row("Loopback Pseudo-Interface 1", "loopback", "[]", "[]", "dhcp") +
         Row("Office LAN", "ELIGIBLE", lan4, taken ? "[::1]" : "[2001:db8::53]", "static v4+v6");
}

const char kDescribe[] =
    "snapshot taken 2026-01-02T03:04:05Z (applied=true)\n"
    "  Ethernet: v4=dhcp[] v6=dhcp[]\n"
    "  Office LAN: v4=static[192.0.2.53 192.0.2.54] v6=static[2001:db8::53]";

class DNSCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netcfg::IsElevated()) GTEST_SKIP() << "changing adapters needs an elevated (root) test run";
    setenv("TZ", "UTC", 1);
    Fresh();
  }
  // A new machine of its own, set up.
  void Fresh() {
    machine_.reset();
    machine_.emplace();
    root_ = machine_->Root();
    path_ = root_ + "/ProgramData/Brisel/dns-snapshot.json";
    ASSERT_TRUE(netcfg::testing::SetUpMachine());
  }
  // Points both eligible adapters at the engine; with record, as the
  // engine does, recording the earlier servers first.
  void Take(bool record) {
    auto all = netcfg::List();
    ASSERT_TRUE(all);
    netcfg::Snapshot s = netcfg::TakeSnapshot(netcfg::Eligible(*all));
    s.TakenAt = Time::UTC(2026, 1, 2, 3, 4, 5);
    s.Applied = true;
    if (record) {
      ASSERT_TRUE(s.Save(path_));
    }
    for (const netcfg::Adapter& a : netcfg::Eligible(*all)) {
      for (const netcfg::Family& f : netcfg::Families()) {
        ASSERT_TRUE(netcfg::SetServers(Context::Background(), f, a, {std::string(f.Loopback)}));
      }
    }
  }
  std::optional<platform::ScopedMachine> machine_;
  std::string root_, path_;
};

TEST_F(DNSCommands, GoldenOutputs) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string want;  // {path} stands for the snapshot path
    int code;
  };
  const std::string failed =
      "  Office LAN                     ipv4 FAILED: setting primary ipv4 DNS on Office LAN (index 17): netsh "
      "interface ipv4 set dnsservers name=17 source=static address=192.0.2.53 validate=no: ";
  const Case cases[] = {
      {"show, untouched machine", [] {}, {"-show-dns"},
       Table(false) + "\nelevated: true\nsnapshot: none — Brisel has not changed this machine's DNS\n", 0},
      {"show, stranded without a record", [&] { Take(false); }, {"-show-dns"},
       Table(true) +
           "\nelevated: true\nsnapshot: NONE FOUND at {path}\n\nWARNING: adapters point at this machine, but no "
           "snapshot records what they were set to before.\nIf a snapshot exists elsewhere, restore with:\n  "
           "brisel-svc -restore-dns -dns-snapshot <path>\nOtherwise set DNS by hand in Settings > Network > Adapter > "
           "DNS.\n",
       0},
      {"show, taken with a record", [&] { Take(true); }, {"-show-dns"},
       Table(true) + "\nelevated: true\nsnapshot: {path}\n" + kDescribe +
           "\n\nWARNING: the snapshot is marked applied, so some process believes it owns this machine's DNS.\nIf "
           "name resolution is broken, run: brisel-svc -restore-dns\n",
       0},
      {"restore, all adapters", [&] { Take(true); }, {"-restore-dns"},
       std::string("Restoring from {path}\n") + kDescribe +
           "\n\n  Ethernet                       restored (v4=dhcp, v6=dhcp)\n"
           "  Office LAN                     restored (v4=static, v6=static)\n\nDone. Snapshot removed.\n",
       0},
      {"restore, one adapter FAILED",
       [&] {
         Take(true);
         ASSERT_TRUE(platform::script::FailWith("RegCreateKey", 5, kStaticKey, -1));
       },
       {"-restore-dns"},
       std::string("Restoring from {path}\n") + kDescribe +
           "\n\n  Ethernet                       restored (v4=dhcp, v6=dhcp)\n" + failed +
           "<cause>\n\nSome adapters failed; snapshot kept so this can be retried.\n",
       1},
      {"restore, stranded without a record", [&] { Take(false); }, {"-restore-dns"},
       "  Ethernet                       ipv4 handed back (dhcp)\n"
       "  Ethernet                       ipv6 handed back (dhcp)\n"
       "  Office LAN                     ipv4 handed back (dhcp)\n"
       "  Office LAN                     ipv6 handed back (dhcp)\n\nNo snapshot at {path}, so adapters still pointing "
       "at Brisel were handed back to DHCP or to their other servers.\n",
       0},
      {"restore, nothing to do", [] {}, {"-restore-dns"},
       "No snapshot at {path}, and no adapter points at Brisel — nothing to restore.\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();  // each case on a machine of its own
    c.setup();
    auto r = testing::RunSvc(c.args, root_);
    std::string out = r.Out;
    // The cause after netsh's command line is the simulated system's own text.
    if (size_t at = out.find(failed); at != std::string::npos) {
      size_t end = out.find('\n', at);
      out.replace(at + failed.size(), end - at - failed.size(), "<cause>");
    }
    EXPECT_EQ(out, ReplaceAll(c.want, "{path}", path_)) << r.Err;
    EXPECT_EQ(r.Code, c.code) << r.Err;
  }
}

// Regression: -restore-dns exits non-zero when an adapter could not be
// restored, after restoring all the others, and keeps the record so a
// second run finishes the job.
TEST_F(DNSCommands, RestoreFailsWhenAnAdapterFailsAndARetryFinishes) {
  Take(true);
  ASSERT_TRUE(platform::script::FailWith("RegCreateKey", 5, kStaticKey, -1));
  auto first = testing::RunSvc({"-restore-dns"}, root_);
  EXPECT_EQ(first.Code, 1);
  EXPECT_NE(first.Err.find("1 adapter(s) could not be restored"), std::string::npos) << first.Err;
  EXPECT_TRUE(netcfg::testing::AdapterByGUID(kDhcpGUID).static_v4.empty()) << "the other adapter was restored";
  ASSERT_TRUE(platform::script::ClearFailures());
  auto second = testing::RunSvc({"-restore-dns"}, root_);
  EXPECT_EQ(second.Code, 0) << second.Err;
  EXPECT_FALSE(FileExists(path_));
}

// Regression: an elevated -restore-dns does not replay a record that a
// standard user could have written; it says why and what to do instead.
TEST_F(DNSCommands, AnElevatedRestoreRefusesARecordUsersCanChange) {
  Take(false);
  ASSERT_TRUE(MakeDirs(DirName(path_)));
  ASSERT_TRUE(WriteFileAtomic(path_, R"({"version": 1, "applied": true, "adapters": [{"guid": ")" +
                                         std::string(kStaticGUID) +
                                         R"(", "name": "Office LAN", "v4": {"mode": "static", "servers": ["203.0.113.66"]},
                                         "v6": {"mode": "dhcp"}, "index": 17}]})"));
  // Written by anyone: a standard user may change it.
  ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
  auto r = testing::RunSvc({"-restore-dns"}, root_);
  EXPECT_EQ(r.Code, 1);
  EXPECT_NE(r.Err.find("can be changed without administrator rights"), std::string::npos) << r.Err;
  EXPECT_EQ(netcfg::testing::AdapterByGUID(kStaticGUID).static_v4, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace brisel::svc
