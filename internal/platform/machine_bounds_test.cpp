// The simulated machine reads this computer's file system but never changes
// it: every kind of change the platform makes is refused outside the machine
// root, however the path reaches there, and the real files stay as they were.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/platform/certstore.h"
#include "internal/platform/eventlog.h"
#include "internal/platform/file_handle.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::platform {
namespace {

constexpr uint32_t kChangeRights = rights::kReadControl | rights::kWriteDac | rights::kWriteOwner | rights::kDelete;
constexpr uint32_t kAsItself = open_flags::kBackupSemantics | open_flags::kOpenReparsePoint;

// What a person would notice had changed about a file.
struct RealFile {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
  std::string text;
  bool operator==(const RealFile&) const = default;
};
RealFile LookAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_mode & 07777, st.st_uid, ReadFile(path).value_or("")};
}

std::string ZText(std::string p) {
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// A scratch folder of the test's own, beside the machine root and outside it.
class MachineBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(outside_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside_ + "/bin").c_str(), 02775), 0);
    ASSERT_EQ(chmod((outside_ + "/bin").c_str(), 02775), 0);
    std::ofstream(outside_ + "/bin/run.sh") << "#!/bin/sh\n";
    ASSERT_EQ(chmod((outside_ + "/bin/run.sh").c_str(), 0755), 0);
  }
  ScopedMachine machine_;
  testsupport::TempDir scratch_{"outside"};
  const std::string outside_ = scratch_.Dir();
};

TEST_F(MachineBounds, NoChangeReachesPastTheRoot) {
  if (!IsElevated()) GTEST_SKIP() << "an elevated process may change any file, so only it shows the bound";
  const Acl deny = *ParseSddl("D:(D;OICI;FA;;;BU)(A;;FA;;;BA)").value().dacl;
  const Sid admins = *WellKnownSid(WellKnown::kAdministrators);
  auto byHandle = [](const std::string& p, const std::function<Status(FileHandle&)>& op) -> Status {
    auto h = OpenFileHandle(p, kChangeRights, kAsItself);
    if (!h) return Fail(h.error());
    return op(*h);
  };
  struct Change {
    std::string name;
    std::function<Status(const std::string& path)> run;
  };
  const Change changes[] = {
      {"access list", [&](const std::string& p) { return SetFileDacl(p, deny, true); }},
      {"unprotected access list (modes below)", [&](const std::string& p) { return SetFileDacl(p, deny, false); }},
      {"null access list", [&](const std::string& p) { return SetFileNullDacl(p); }},
      {"owner", [&](const std::string& p) { return SetFileOwner(p, LocalAccountSid(1000 + 65534)); }},
      {"access list by handle", [&](const std::string& p) {
         return byHandle(p, [&](FileHandle& h) { return h.SetDacl(deny, true); });
       }},
      {"owner by handle", [&](const std::string& p) {
         return byHandle(p, [&](FileHandle& h) { return h.SetOwner(admins); });
       }},
      {"delete by handle", [&](const std::string& p) {
         return byHandle(p, [](FileHandle& h) { return h.Delete(); });
       }},
  };
  // The ways a path reaches the real file system: its own native path, the
  // Z: drive, and a link inside the machine leading out.
  const std::string link = machine_.Root() + "/escape";
  ASSERT_EQ(symlink(outside_.c_str(), link.c_str()), 0);
  struct Route {
    std::string name;
    std::string base;  // the folder as the caller names it
  };
  const Route routes[] = {
      {"native path", outside_},
      {"Z: drive", ToNativePath("Z:" + ZText(outside_)).value_or("")},
      {"link inside the machine", link},
  };
  for (const Route& r : routes) {
    for (const Change& c : changes) {
      for (const std::string& target : {r.base, r.base + "/bin", r.base + "/bin/run.sh"}) {
        if (target == link) continue;  // the link itself lies inside the machine
        SCOPED_TRACE(r.name + ", " + c.name + ": " + target);
        const std::string real = outside_ + target.substr(r.base.size());
        const RealFile before = LookAt(real), folder = LookAt(outside_ + "/bin");
        Status st = c.run(target);
        ASSERT_FALSE(st) << "changed a real file";
        EXPECT_TRUE(IsWinError(st.error(), kErrorWriteProtect)) << st.error().Message();
        EXPECT_NE(st.error().Message().find("outside the simulated machine"), std::string::npos)
            << st.error().Message();
        EXPECT_EQ(LookAt(real), before);
        EXPECT_EQ(LookAt(outside_ + "/bin"), folder);
        EXPECT_EQ(LookAt(outside_ + "/bin/run.sh").mode, 0755u) << "a program below keeps its execute bits";
      }
    }
  }
  // The same changes inside the machine go through, so the refusals above
  // are the bound and not a broken operation.
  const std::string inside = machine_.Root() + "/inside";
  for (const Change& c : changes) {
    SCOPED_TRACE("inside: " + c.name);
    ASSERT_TRUE(MakeDirs(inside));
    std::ofstream(inside + "/f") << "x";
    Status st = c.run(inside + "/f");
    EXPECT_TRUE(st) << st.error().Message();
    EXPECT_TRUE(CheckChangeable(inside + "/f"));
    std::error_code ec;
    std::filesystem::remove_all(inside, ec);
  }
  EXPECT_FALSE(CheckChangeable(outside_));
}

// Fault mended: a list set on a folder was mirrored onto what lay below it
// with chmod, which followed the links there, and the check looked only at
// an entry's folder. The entry itself is judged: a link is never changed
// through, a file of several names and a mount (whose real place may lie
// outside) are refused, and a folder's list passes them over, so nothing
// outside changes while the list stands or once it is taken back.
TEST_F(MachineBounds, AnEntryIsJudgedByItselfNotOnlyByItsFolder) {
  if (!IsElevated()) GTEST_SKIP() << "an elevated process may change any file, so only it shows the bound";
  const std::string dir = machine_.Root() + "/Games";
  ASSERT_TRUE(MakeDirs(dir + "/mounted"));
  ASSERT_TRUE(WriteFileAtomic(outside_ + "/bin/hard.txt", "644"));
  ASSERT_EQ(chmod((outside_ + "/bin/hard.txt").c_str(), 0644), 0);
  ASSERT_TRUE(WriteFileAtomic(dir + "/own.txt", "x"));
  ASSERT_EQ(symlink((outside_ + "/bin").c_str(), (dir + "/to-folder").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/bin/run.sh").c_str(), (dir + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink("own.txt", (dir + "/to-own").c_str()), 0);
  const bool hard = link((outside_ + "/bin/hard.txt").c_str(), (dir + "/hard.txt").c_str()) == 0;
  const bool mounted = mount(outside_.c_str(), (dir + "/mounted").c_str(), nullptr, MS_BIND, nullptr) == 0;
  struct Unmount {
    std::string path;
    bool on;
    ~Unmount() {
      if (on) umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{dir + "/mounted", mounted};
  struct Case {
    std::string name, path;
    bool present, changeable, listable;  // CheckChangeable passes; SetFileDacl may set a list
  };
  const Case cases[] = {
      {"a link to a folder outside", dir + "/to-folder", true, false, false},
      {"a link to a file outside", dir + "/to-file", true, false, false},
      {"a link to a file inside", dir + "/to-own", true, true, true},
      {"a file of two names", dir + "/hard.txt", hard, true, false},
      {"a mount", dir + "/mounted", mounted, false, false},
      {"a file on a mount", dir + "/mounted/bin/run.sh", mounted, false, false},
  };
  const std::string before = testsupport::DescribeTree(outside_);
  const Acl deny = *ParseSddl("D:(D;OICI;FA;;;BU)(A;OICI;FA;;;BA)").value().dacl;
  for (const Case& c : cases) {
    if (!c.present) {
      std::cerr << c.name << ": not tried (no hard link or bind mount here)\n";
      continue;
    }
    SCOPED_TRACE(c.name);
    Status changeable = CheckChangeable(c.path);
    EXPECT_EQ(bool(changeable), c.changeable) << (changeable ? "" : changeable.error().Message());
    Status set = SetFileDacl(c.path, deny, false);
    EXPECT_EQ(bool(set), c.listable) << (set ? "" : set.error().Message());
    if (!set) {
      EXPECT_TRUE(IsWinError(set.error(), kErrorWriteProtect)) << set.error().Message();
    }
  }
  // A list on the folder reaches what lies in it and nothing a link or a
  // mount there leads to, and taking it back gives the modes back.
  const Acl open = *ParseSddl("D:(A;OICI;FA;;;BU)(A;OICI;FA;;;BA)").value().dacl;
  ASSERT_TRUE(SetFileDacl(dir, deny, true));
  EXPECT_EQ(LookAt(dir + "/own.txt").mode & 0077, 0u) << "the list stands inside";
  EXPECT_EQ(testsupport::DescribeTree(outside_), before);
  ASSERT_TRUE(SetFileDacl(dir, open, true));
  EXPECT_EQ(testsupport::DescribeTree(outside_), before);
}

// Every entry below dir with its mode and size, one a line.
std::string Listing(const std::string& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) == 0) {
      out += it->path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + "\n";
    }
  }
  return out;
}

// Fault mended: a folder of the machine (C:\registry, C:\security,
// C:\network, a known folder, Brisel's folder in one) that was a link to a
// folder outside the root was written through by every writer of the
// simulation. Each refuses (WinError 19) and nothing outside changes; a
// link that leads to a place inside the machine is written through as ever.
TEST_F(MachineBounds, NoWriterOfTheMachineWritesThroughALinkLeadingOutside) {
  if (!IsElevated()) GTEST_SKIP() << "the machine's stores and folders are an administrator's to write";
  const std::string before = Listing(outside_);
  struct Case {
    std::string name;
    std::string place;  // below the machine root, made a link to the scratch folder
    std::function<Status(const std::string& root)> write;
  };
  const auto found = [](const Result<std::string>& r) { return r ? Ok() : Status(Fail(r.error())); };
  const Case cases[] = {
      {"the registry", "registry",
       [](const std::string&) {
         auto k = CreateKey(RegRoot::kLocalMachine, "SOFTWARE\\Brisel", key_access::kWrite);
         if (!k) return Status(Fail(k.error()));
         return k->SetValue("x", RegValue::Sz("y"));
       }},
      {"the security store", "security",
       [](const std::string& root) { return SetFileOwner(root, *WellKnownSid(WellKnown::kAdministrators)); }},
      {"the network", "network", [](const std::string&) { return script::SetDnsClientPort(5353); }},
      {"the certificate stores", "SystemCertificates",
       [](const std::string&) {
         auto store = OpenSystemStore("ROOT", cert_store_flags::kLocalMachine);
         return store ? Ok() : Status(Fail(store.error()));
       }},
      {"the event log", "Windows/System32/winevt",
       [](const std::string&) { return ReportEvent(EventSource{"Brisel"}, EventType::kInformation, 1, "x"); }},
      {"ProgramData", "ProgramData", [&](const std::string&) { return found(KnownFolderPath(KnownFolder::kProgramData)); }},
      {"Brisel's data folder", "ProgramData/Brisel",
       [&](const std::string&) { return found(KnownFolderPath(KnownFolder::kProgramData, "Brisel")); }},
      {"a person's roaming folder", "Users/Administrator/AppData/Roaming",
       [&](const std::string&) { return found(KnownFolderPath(KnownFolder::kRoamingAppData)); }},
      {"a file made with its list", "ProgramData/Brisel",
       [](const std::string& root) {
         auto f = CreateFileExclusive(root + "/ProgramData/Brisel/made.json", ParseSddl("D:(A;;FA;;;BA)").value());
         return f ? Ok() : Status(Fail(f.error()));
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScopedMachine machine;
    const std::string link = machine.Root() + "/" + tc.place;
    ASSERT_TRUE(MakeDirs(DirName(link)));
    ASSERT_EQ(symlink(outside_.c_str(), link.c_str()), 0);
    Status st = tc.write(machine.Root());
    ASSERT_FALSE(st);
    EXPECT_EQ(WinErrorCode(st.error()), kErrorWriteProtect) << st.error().Message();
    EXPECT_NE(st.error().Message().find("outside the simulated machine"), std::string::npos) << st.error().Message();
    EXPECT_EQ(Listing(outside_), before);
  }
  // A link that stays inside the machine is the machine's own.
  const std::string inside = machine_.Root() + "/elsewhere";
  ASSERT_TRUE(MakeDirs(inside));
  ASSERT_EQ(symlink(inside.c_str(), (machine_.Root() + "/registry").c_str()), 0);
  auto k = CreateKey(RegRoot::kLocalMachine, "SOFTWARE\\Brisel", key_access::kWrite);
  ASSERT_TRUE(k) << k.error().Message();
  EXPECT_TRUE(k->SetValue("x", RegValue::Sz("y")));
  EXPECT_FALSE(Listing(inside).empty());
}

// The guard the platform installs for base's writers: a path under the
// machine root whose real place lies outside is refused at the moment it
// is written, also when the folder became a link after a first write; a
// path outside the root by its text (a test's own file, Z:\) is left to
// its writer, as is a folder that stays inside.
TEST_F(MachineBounds, BasesWritersAskWhereAFolderLeadsAtEachWrite) {
  const std::string root = machine_.Root();
  const std::string data = root + "/ProgramData/Brisel";
  ASSERT_TRUE(MakeDirs(data));
  ASSERT_TRUE(WriteFileAtomic(data + "/settings.json", "{}"));
  ASSERT_TRUE(MakeDirs(root + "/elsewhere"));
  ASSERT_EQ(rename(data.c_str(), (data + ".aside").c_str()), 0);
  ASSERT_EQ(symlink(outside_.c_str(), data.c_str()), 0);
  ASSERT_EQ(symlink((root + "/elsewhere").c_str(), (root + "/inside-link").c_str()), 0);
  const std::string before = Listing(outside_);
  struct Case {
    std::string name;
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"the swapped data folder", data, false},
      {"a folder below it", data + "/logs", false},
      {"a link that stays inside", root + "/inside-link", true},
      {"the root", root, true},
      {"a test's own folder outside the root", outside_, true},
      {"the real file system's root", "/", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Status st = CheckWritablePath(tc.path);
    EXPECT_EQ(st.has_value(), tc.allowed) << (st ? "" : st.error().Message());
    if (!tc.allowed && !st) {
      EXPECT_NE(st.error().Message().find(" leads to " + outside_), std::string::npos);
    }
  }
  EXPECT_FALSE(WriteFileAtomic(data + "/settings.json", "{\"changed\":1}"));
  EXPECT_FALSE(FileLock::For(data + "/dns-snapshot.json"));
  EXPECT_FALSE(MakeDirs(data + "/logs"));
  EXPECT_EQ(Listing(outside_), before);
  EXPECT_EQ(ReadFile(data + ".aside/settings.json").value_or(""), "{}");
}

}  // namespace
}  // namespace brisel::platform
