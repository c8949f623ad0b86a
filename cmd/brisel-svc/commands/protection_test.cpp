// The password and protection commands as a person runs them: the built
// brisel-svc, its prompts answered through a pipe or a terminal.
#include "cmd/brisel-svc/cmd_test_util.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>

#include "internal/base/text.h"
#include "internal/dnstest/unbound.h"
#include "internal/guard/acl.h"
#include "internal/config/pending.h"
#include "internal/platform/script.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/protect.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::svc {
namespace {

using testing::CommandTest;
using testing::PasswordHash;

const std::string kSetText =
    "\n\nThis is friction, not a guarantee: an administrator can edit the\nsettings file by hand. What makes it stick "
    "is the file permissions\nand the unblock delay — see -show-protection.\n";

class PasswordCommands : public CommandTest {};

TEST_F(PasswordCommands, SetTwiceTypedThroughAPipeAndTheGates) {
  EXPECT_EQ(run({"-has-password"}).Code, 0);
  auto set = run({"-set-password"}, "correct horse\r\ncorrect horse\n");
  ASSERT_EQ(set.Code, 0) << set.Err;
  EXPECT_EQ(set.Out, "New settings password: Repeat it: Password set, stored as an argon2id hash in " + settings_ +
                         kSetText);
  auto has = run({"-has-password"});
  EXPECT_EQ(has.Code, 5);
  EXPECT_EQ(has.Out, "");
  std::string stored = load().Protection.PasswordHash;
  ASSERT_TRUE(guard::Hash(stored).Verify("correct horse"));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out, err;  // err: a part of standard error
  };
  const std::vector<Case> cases = {
      {"wrong current password", {"-set-password"}, "wrong horse\n", 3, "Settings password: ", "incorrect password"},
      {"empty answer", {"-set-password"}, "\n", 4, "Settings password: ",
       "nothing was typed; this change needs the settings password"},
      {"too short", {"-set-password", "-password", "correct horse"}, "short12\nshort12\n", 1,
       "New settings password: Repeat it: ", "password must be at least 8 characters"},
      {"two passwords differ", {"-set-password", "-password", "correct horse"}, "new horse 1\nnew horse 2\n", 1,
       "New settings password: Repeat it: ", "the two passwords do not match"},
      {"clear with a wrong password", {"-clear-password", "-password", "nope nope"}, "", 3, "", "incorrect password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.args, c.input);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_EQ(r.Out, c.out);
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
    EXPECT_EQ(load().Protection.PasswordHash, stored) << "nothing saved";
  }
  auto cleared = run({"-clear-password", "-password", "correct horse"});
  EXPECT_EQ(cleared.Code, 0) << cleared.Err;
  EXPECT_EQ(cleared.Out, "Password cleared.\n");
  EXPECT_EQ(run({"-clear-password"}).Out, "No password is set.\n");
}

TEST_F(PasswordCommands, PartnerGatesTheNewPassword) {
  save(withPartner());
  EXPECT_EQ(run({"-has-password"}).Code, 0) << "a partner is not a password";
  auto wrong = run({"-set-password"}, "correct horse\n");
  EXPECT_EQ(wrong.Code, 3);
  EXPECT_EQ(wrong.Out, "Code from Sam's phone: ");
  auto ok = run({"-set-password"}, testing::PartnerCode() + "\nnew horse 1\nnew horse 1\n");
  ASSERT_EQ(ok.Code, 0) << ok.Err;
  EXPECT_TRUE(load().Protection.Partner.Set()) << "the partner stays";
  EXPECT_TRUE(guard::Hash(load().Protection.PasswordHash).Verify("new horse 1"));
}

// Under a partner their code is the key in force: both password commands
// ask it, never the password, and go through with it; the partner stays.
// Clearing under an unblock delay waits as any weakening change does.
TEST_F(PasswordCommands, UnderAPartnerTheirCodeChangesThePassword) {
  const std::string prompt = "Code from Sam's phone: ";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;  // "<code>" stands for the partner's current code
    Duration delay;
    int code;
    std::string out;  // the start of standard output
    std::string err;  // a part of standard error
    std::string now;  // "kept", "new horse 1" or "" (cleared): the password stored afterwards
  };
  const std::vector<Case> cases = {
      {"set: the password is not their code", {"-set-password"}, "correct horse\n", {}, 3, prompt,
       "that code is not correct", "kept"},
      {"set with their code", {"-set-password"}, "<code>\nnew horse 1\nnew horse 1\n", {}, 0,
       prompt + "New settings password: Repeat it: Password set", "", "new horse 1"},
      {"clear: the password is not their code", {"-clear-password"}, "correct horse\n", {}, 3, prompt,
       "that code is not correct", "kept"},
      {"clear: nothing typed", {"-clear-password"}, "\n", {}, 4, prompt,
       "nothing was typed; this change needs a code from Sam's phone", "kept"},
      {"clear with their code", {"-clear-password"}, "<code>\n", {}, 0, prompt + "Password cleared.\n", "", ""},
      {"clear with their code given as -password", {"-clear-password", "-password", "<code>"}, "", {}, 0,
       "Password cleared.\n", "", ""},
      {"clear with their code under a delay", {"-clear-password"}, "<code>\n", Hour * 24, 0,
       prompt + "That takes protection away, so it waits. Held since ", "", "kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config stored = withPartner();  // a fresh key file: no code used yet
    stored.Protection.PasswordHash = PasswordHash();
    stored.Protection.UnblockDelay = c.delay;
    save(stored);
    std::filesystem::remove(config::PendingPath(settings_));
    const std::string code = testing::PartnerCode();
    std::vector<std::string> args = c.args;
    for (std::string& a : args) a = ReplaceAll(a, "<code>", code);
    auto r = run(args, ReplaceAll(c.input, "<code>", code));
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_TRUE(r.Out.starts_with(c.out)) << r.Out;
    EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
    const config::Config after = load();
    EXPECT_TRUE(after.Protection.Partner.Set()) << "the partner stays";
    if (c.now == "kept") {
      EXPECT_EQ(after.Protection.PasswordHash, PasswordHash());
    } else if (c.now.empty()) {
      EXPECT_EQ(after.Protection.PasswordHash, "");
    } else {
      EXPECT_TRUE(guard::Hash(after.Protection.PasswordHash).Verify(c.now));
    }
  }
  auto waiting = config::LoadPending(config::PendingPath(settings_));
  ASSERT_TRUE(waiting.has_value()) << "the delayed removal waits";
  EXPECT_EQ(waiting->Settings.Protection.PasswordHash, "");
  EXPECT_EQ(waiting->Reasons, std::vector<std::string>{"settings password removed"});
}

// At a terminal the password is read with echo off: what is typed never
// appears on the screen.
TEST_F(PasswordCommands, SetThroughATerminalWithoutEcho) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  testsupport::TempDir tmp("tmux");
  std::string sock = tmp.Path("sock");
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", sock});
    return testing::RunProgram(args, machine_.Root());
  };
  std::string cmd = "env BRISEL_SIM_ROOT=" + machine_.Root() + " " + testing::SvcBinary() +
                    " -set-password; echo EXIT=$?; sleep 60";
  ASSERT_EQ(tmux({"new-session", "-d", "-x", "200", "-y", "20", cmd}).Code, 0);
  auto screen = [&] { return tmux({"capture-pane", "-p"}).Out; };
  auto waitFor = [&](const std::string& text) {
    return testsupport::Eventually([&] { return screen().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(waitFor("New settings password:")) << screen();
  tmux({"send-keys", "typed-secret-1", "Enter"});
  ASSERT_TRUE(waitFor("Repeat it:")) << screen();
  tmux({"send-keys", "typed-secret-1", "Enter"});
  ASSERT_TRUE(waitFor("EXIT=")) << screen();
  std::string shown = screen();
  tmux({"kill-server"});
  EXPECT_NE(shown.find("EXIT=0"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("typed-secret-1"), std::string::npos) << shown;
  EXPECT_TRUE(guard::Hash(load().Protection.PasswordHash).Verify("typed-secret-1"));
}

class ProtectionReport : public CommandTest {};

// A time keeps the offset it was written with through the commands: a
// command's save writes an allowance's end back as it was, and
// -show-pending tells the waiting change's times in their own offsets.
TEST_F(ProtectionReport, TimesKeepTheirZoneThroughTheCommands) {
  const Time now = Time::Now().Truncate(Second);
  const std::string until = now.Add(Hour * 48).InOffset(5 * 3600).RFC3339();
  ASSERT_TRUE(WriteFileAtomic(settings_, R"({"filtering": {"allow_for": [{"site": "video.example", "until": ")" +
                                                  until + R"("}]}})"));
  auto set = run({"-set-password"}, "correct horse\ncorrect horse\n");
  ASSERT_EQ(set.Code, 0) << set.Err;
  EXPECT_NE(fileText(settings_).find(R"("until": ")" + until + "\""), std::string::npos) << fileText(settings_);

  config::PendingChange p;
  p.RequestedAt = now.InOffset(5 * 3600);
  p.ApplyAfter = now.Add(Hour * 24).InOffset(-(3 * 3600 + 1800));
  p.Reasons = {"filtering turned off"};
  p.Settings = config::Default();
  p.Base = config::Default();
  ASSERT_TRUE(config::SavePending(config::PendingPath(settings_), p));
  for (const char* flag : {"-show-pending", "-show-protection"}) {
    SCOPED_TRACE(flag);
    auto shown = run({flag});
    ASSERT_EQ(shown.Code, 0) << shown.Err;
    EXPECT_NE(shown.Out.find("(requested " + p.RequestedAt.RFC3339Seconds() + ", applies " +
                             p.ApplyAfter.RFC3339Seconds() + ")"),
              std::string::npos)
        << shown.Out;
    EXPECT_NE(shown.Out.find("-03:30)"), std::string::npos) << shown.Out;
  }
}

TEST_F(ProtectionReport, TableLayersAndPending) {
  auto r = run({"-show-protection"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  std::string dir = DirName(settings_);
  std::string want_head = "settings file                    " + settings_ +
                          "\nexists                           false\npassword set                     false\n"
                          "password in force                false\nunblock delay                    0s\n"
                          "unblock delay in force           0s\nany user can edit it             false\n"
                          "permissions inherited            false\ndata directory                   " +
                          dir + "\n";
  EXPECT_EQ(r.Out.substr(0, want_head.size()), want_head);
  EXPECT_NE(r.Out.find("\nthis process elevated            true\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\nuninstall protection             unknown (reading the service's permissions"),
            std::string::npos)
      << r.Out;
  const std::string layers =
      "\nThe three layers, and what each honestly does:\n"
      "  [not in place] File permissions — stops a standard user editing settings at all, and stops one\n"
      "                     creating files the service trusts. This is the layer that actually\n"
      "                     protects a machine where the other account is not an admin.\n"
      "  [not in place] Password — friction on the tools that change settings. An admin can still edit\n"
      "                     the file by hand.\n"
      "  [not in place] Unblock delay — the service refuses to apply a weakening change until the delay\n"
      "                     elapses. The only measure an admin cannot simply step around.\n"
      "  [not in place] Uninstall protection — denies stopping and deleting the service to admins and\n"
      "                     interactive users, so `sc stop Brisel` fails. An admin can take\n"
      "                     the permissions back; it costs a deliberate detour, not a click.\n"
      "\nNone of this stops a determined administrator. Without a kernel\ndriver and an EV certificate, someone "
      "with admin rights always wins.\n\nTo turn uninstall protection off, from an administrator prompt:\n"
      "  brisel-svc -unlock-service\n\nThat asks for the settings password when one is set. Forgotten it?\n"
      "Remove the \"password_hash\" line from\n  " +
      settings_ + "\nand run it again once the unblock delay, if one is set, has passed.\n";
  EXPECT_NE(r.Out.find(layers), std::string::npos) << r.Out;
  EXPECT_TRUE(r.Out.ends_with(layers)) << "no file, so no hint to restrict it and nothing waiting";

  config::Config c = withPassword();
  c.Protection.UnblockDelay = Hour * 24;
  save(c);
  auto again = run({"-show-protection"});
  EXPECT_NE(again.Out.find("  [in place   ] Password"), std::string::npos) << again.Out;
  EXPECT_NE(again.Out.find("  [in place   ] Unblock delay"), std::string::npos) << again.Out;
  EXPECT_EQ(run({"-show-pending"}).Out, "No settings change is waiting.\n");

  // Restricting the file and its folder puts the first layer in place.
  auto restricted = run({"-protect-settings"});
  ASSERT_EQ(restricted.Code, 0) << restricted.Err;
  EXPECT_NE(restricted.Out.find("Restricted " + dir + "\n  any user can create files in it: false\nRestricted " +
                                settings_ + "\n  any user can edit it:  false\n  permissions inherited: false\n"),
            std::string::npos)
      << restricted.Out;
  auto after = run({"-show-protection"});
  EXPECT_NE(after.Out.find("  [in place   ] File permissions"), std::string::npos) << after.Out;
  EXPECT_EQ(after.Out.find("To restrict the file"), std::string::npos) << after.Out;
}

// Fault mended: -protect-settings took back only the folder and a fixed
// list of the engine's own names directly in it, so links planted anywhere
// else in the data folder (one of them under the log's name) and a file any
// user could write stayed. Every link and second name goes, its target
// untouched, and every entry is left writable by administrators only.
TEST_F(ProtectionReport, ProtectSettingsTakesBackWhatWasPlanted) {
  if (!platform::IsElevated()) GTEST_SKIP() << "reclaiming needs administrator rights";
  const std::string dir = DirName(settings_);
  const std::string outside = machine_.Root() + "/Users/Public";
  ASSERT_TRUE(MakeDirs(outside));
  const std::string target = outside + "/notes.txt";
  ASSERT_TRUE(WriteFileAtomic(target, "someone else's\n"));
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  save(config::Default());
  ASSERT_TRUE(MakeDirs(dir + "/lists"));
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const std::vector<std::string> links = {"brisel.log", "extra-name", "lists/inner-link", "pending-change.json",
                                          "planted-link"};
  ASSERT_EQ(symlink(target.c_str(), (dir + "/planted-link").c_str()), 0);
  ASSERT_EQ(link(target.c_str(), (dir + "/extra-name").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (dir + "/brisel.log").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/lists/inner-link").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (dir + "/pending-change.json").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dir + "/world.json", "{}\n"));
  ASSERT_EQ(chmod((dir + "/world.json").c_str(), 0666), 0);

  auto r = run({"-protect-settings"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  for (const std::string& name : links) {
    SCOPED_TRACE(name);
    EXPECT_NE(r.Out.find("Put right: deleted " + Quote(dir + "/" + name) + ", a link Brisel did not make\n"),
              std::string::npos)
        << r.Out;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/" + name)));
  }
  EXPECT_NE(r.Out.find("Put right: " + Quote(dir + "/world.json") + ": write access of other accounts taken away\n"),
            std::string::npos)
      << r.Out;
  struct stat st;
  ASSERT_EQ(stat((dir + "/world.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "what the links led to is not touched";
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(fileText(target), "someone else's\n");
  for (const std::string& path : {dir, dir + "/lists", settings_}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(guard::Inspect(path).value().UsersCanWrite);
  }
  auto again = run({"-protect-settings"});
  ASSERT_EQ(again.Code, 0) << again.Err;
  EXPECT_EQ(again.Out.find("Put right"), std::string::npos) << again.Out;
}

// Fault mended: in a data folder already taken back, an entry another
// account planted (the settings file, or any other name) owned by that
// account and open to everyone kept its mode: -protect-settings set its
// owner, judged it by the list its folder passes down, printed
// "Restricted" for the settings file, and any account could still rewrite
// it. Each such entry gets the list it claims as its own, and the mode
// that list means; "Restricted" is said of what ended restricted; a second
// run changes nothing.
TEST_F(ProtectionReport, ProtectSettingsRestrictsWhatAnotherAccountPlanted) {
  if (!platform::IsElevated()) GTEST_SKIP() << "reclaiming needs administrator rights";
  const std::string dir = DirName(settings_);
  save(config::Default());
  auto first = run({"-protect-settings"});
  ASSERT_EQ(first.Code, 0) << first.Err;
  constexpr uid_t kOther = 1234;
  struct Planted {
    std::string name;
    bool folder;
    mode_t mode;
    mode_t want;
  };
  const Planted planted[] = {
      {"settings.json", false, 0666, 0644},
      {"held-change.json", false, 0666, 0644},
      {"private.txt", false, 0600, 0644},
      {"drop", true, 0777, 0755},
      {"drop/inside.txt", false, 0666, 0644},
  };
  for (const Planted& p : planted) {
    const std::string path = dir + "/" + p.name;
    if (p.folder) {
      ASSERT_EQ(mkdir(path.c_str(), p.mode), 0) << path;
    } else {
      ASSERT_TRUE(WriteFileAtomic(path, "{}\n"));
    }
    ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), p.mode), 0) << path;
  }

  auto r = run({"-protect-settings"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    const std::string path = dir + "/" + p.name;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, p.want);
    EXPECT_FALSE(guard::Inspect(path).value().UsersCanWrite);
    EXPECT_NE(r.Out.find("Put right: " + Quote(path) + ": owner set to Administrators"), std::string::npos) << r.Out;
  }
  EXPECT_NE(r.Out.find("Restricted " + settings_ + "\n  any user can edit it:  false\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("Could not restrict"), std::string::npos) << r.Out;
  auto again = run({"-protect-settings"});
  ASSERT_EQ(again.Code, 0) << again.Err;
  EXPECT_EQ(again.Out.find("Put right"), std::string::npos) << again.Out;
}

// Sets or clears the immutable flag (chattr +i): not even root may change
// the file's owner or mode while it is set. False when the file system has
// no such flag.
bool SetImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// Fault mended: an entry -protect-settings could not put right (another
// account's file that cannot be changed) ended the command at once with a
// fatal error: no warning, nothing after it put right, no report. Each
// failure is a warning, the rest of the folder is put right, the folder
// and the settings file are restricted and reported, and the exit is 0.
TEST_F(ProtectionReport, ProtectSettingsCarriesOnPastWhatItCannotPutRight) {
  if (!platform::IsElevated()) GTEST_SKIP() << "reclaiming needs administrator rights";
  struct Case {
    std::string name;
    std::function<bool(const std::string&)> lock, unlock;
  };
  const Case cases[] = {
      {"a file made immutable", [](const std::string& p) { return SetImmutable(p, true); },
       [](const std::string& p) { return SetImmutable(p, false); }},
      {"a file whose owner the machine will not change",
       [](const std::string& p) { return static_cast<bool>(platform::script::FailWith("SetOwnerByHandle", 5, p, -1)); },
       [](const std::string&) { return static_cast<bool>(platform::script::ClearFailures()); }},
  };
  const std::string dir = DirName(settings_);
  save(config::Default());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stuck = dir + "/stuck-" + std::to_string(n) + ".json";
    const std::string open = dir + "/world-" + std::to_string(n++) + ".json";
    for (const std::string& path : {stuck, open}) {
      ASSERT_TRUE(WriteFileAtomic(path, "{}\n"));
      ASSERT_EQ(chown(path.c_str(), 1234, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    if (!c.lock(stuck)) {
      // The scripted case still runs; this one needs a file system with the flag.
      std::cout << "[ SKIPPED  ] " << c.name << ": this file system has no immutable flag\n";
      continue;
    }
    auto r = run({"-protect-settings"});
    ASSERT_TRUE(c.unlock(stuck));
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Err.find("fatal"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("\nWarning: taking ownership of " + Quote(stuck) + ": Access is denied.\n"), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Put right: " + Quote(open) + ": owner set to Administrators"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Restricted " + dir + "\n  any user can create files in it: false\nRestricted " + settings_ +
                         "\n  any user can edit it:  false\n"),
              std::string::npos)
        << r.Out;
    EXPECT_FALSE(guard::Inspect(open).value().UsersCanWrite);
  }
}

// The engine's own start goes on the same way: an entry it cannot put right
// is logged, the rest of the data folder is put right, and the engine runs.
TEST_F(ProtectionReport, TheEngineStartGoesOnPastWhatItCannotPutRight) {
  if (!platform::IsElevated()) GTEST_SKIP() << "reclaiming needs administrator rights";
  const std::string dir = DirName(settings_);
  save(config::Default());
  const std::string stuck = dir + "/a-stuck.json", open = dir + "/z-open.json";
  for (const std::string& path : {stuck, open}) {
    ASSERT_TRUE(WriteFileAtomic(path, "{}\n"));
    ASSERT_EQ(chown(path.c_str(), 1234, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  }
  ASSERT_TRUE(platform::script::FailWith("SetOwnerByHandle", 5, stuck, -1));
  testing::Background engine({"-no-selftest", "-port", std::to_string(dnstest::FreePort()), "-groups", "",
                              "-cache-dir", machine_.Root() + "/cache"},
                             machine_.Root(), machine_.Root() + "/engine.log");
  ASSERT_TRUE(engine.WaitForLog("msg=ready")) << engine.Log();
  const std::string log = engine.Log();
  EXPECT_NE(log.find("msg=\"could not fully protect the data directory"), std::string::npos) << log;
  EXPECT_NE(log.find(Quote("taking ownership of " + Quote(stuck) + ": Access is denied.")), std::string::npos) << log;
  EXPECT_NE(log.find(Quote(Quote(open) + ": owner set to Administrators, write access of other accounts taken away")),
            std::string::npos)
      << log;
  EXPECT_FALSE(guard::Inspect(open).value().UsersCanWrite);
}

// Fault mended: -protect-settings printed the names it found as they were,
// so a name planted with a line break in it printed a report line of its
// own. Every name is quoted, on the line it belongs to.
TEST_F(ProtectionReport, PlantedNamesCannotForgeReportLines) {
  if (!platform::IsElevated()) GTEST_SKIP() << "reclaiming needs administrator rights";
  const std::string dir = DirName(settings_);
  save(config::Default());
  const std::string file = dir + "/x\nPut right: all is well";
  const std::string link = dir + "/y\nPut right: nothing planted here";
  ASSERT_TRUE(WriteFileAtomic(file, "{}\n"));
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(symlink(settings_.c_str(), link.c_str()), 0);
  auto r = run({"-protect-settings"});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out.find("\nPut right: all is well"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("\nPut right: nothing planted here"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Put right: " + Quote(file) + ": write access of other accounts taken away\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("Put right: deleted " + Quote(link) + ", a link Brisel did not make\n"), std::string::npos)
      << r.Out;
}

// Fault mended: a folder mounted into the data folder from elsewhere on the
// same volume was walked into as if it were Brisel's, and the other
// account's file it showed was taken over. A mount point is told by its
// mount, not its volume, and never entered: it goes as a link does, and
// what it showed is left as it was.
TEST_F(ProtectionReport, AMountPointInTheDataFolderIsNeverEntered) {
  if (!platform::IsElevated()) GTEST_SKIP() << "reclaiming needs administrator rights";
  // A mount namespace of this test's own, which the engine it starts shares.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
  }
  const std::string dir = DirName(settings_);
  save(config::Default());
  const std::string outside = machine_.Root() + "/Users/Public/Shared";
  const std::string notes = outside + "/notes.txt";
  ASSERT_TRUE(MakeDirs(outside));
  ASSERT_TRUE(WriteFileAtomic(notes, "someone else's\n"));
  ASSERT_EQ(chown(notes.c_str(), 1234, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(notes.c_str(), 0666), 0);
  const std::string mounted = dir + "/mounted";
  ASSERT_TRUE(MakeDirs(mounted));
  ASSERT_EQ(mount(outside.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  struct stat inside, there;
  ASSERT_EQ(stat(mounted.c_str(), &inside), 0);
  ASSERT_EQ(stat(dir.c_str(), &there), 0);
  ASSERT_EQ(inside.st_dev, there.st_dev) << "the mount must be of the data folder's own volume";

  auto r = run({"-protect-settings"});
  const bool still = umount2(mounted.c_str(), MNT_DETACH) == 0;
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find("Put right: deleted " + Quote(mounted) + ", a link Brisel did not make\n"), std::string::npos)
      << r.Out;
  EXPECT_FALSE(still) << "the mount point was taken away";
  EXPECT_EQ(r.Out.find("notes.txt"), std::string::npos) << r.Out;
  struct stat st;
  ASSERT_EQ(stat(notes.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u) << "what the mount showed is not taken over";
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(fileText(notes), "someone else's\n");
}

class UninstallProtection : public CommandTest {};

TEST_F(UninstallProtection, LockAndUnlockTheService) {
  save(withPassword());
  // No service yet: the lock fails and the settings never claim it.
  auto none = run({"-lock-service"});
  EXPECT_EQ(none.Code, 1);
  EXPECT_FALSE(load().Protection.LockService);
  auto unlockNone = run({"-unlock-service", "-password", "correct horse"});
  EXPECT_EQ(unlockNone.Code, 1);
  EXPECT_NE(unlockNone.Out.find("Could not remove the lock cleanly: "), std::string::npos) << unlockNone.Out;
  EXPECT_NE(unlockNone.Out.find("\nLast resort, which discards any other permission changes:\n  sc sdset Brisel "
                                "\"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)"),
            std::string::npos)
      << unlockNone.Out;

  ASSERT_TRUE(winsvc::Install({}));
  auto locked = run({"-lock-service"});
  ASSERT_EQ(locked.Code, 0) << locked.Err;
  EXPECT_EQ(locked.Out.rfind("Uninstall protection is on. `sc stop Brisel` will now fail.\n\nTo turn it off again, "
                             "from an administrator prompt:\n  brisel-svc -unlock-service\n\nThat asks for",
                             0),
            0u)
      << locked.Out;
  EXPECT_TRUE(winsvc::IsStopLocked().value());
  EXPECT_TRUE(load().Protection.LockService);
  EXPECT_EQ(run({"-unlock-service", "-password", "wrong horse"}).Code, 3);
  EXPECT_TRUE(winsvc::IsStopLocked().value());
  const std::string off = "Uninstall protection is off. `sc stop Brisel` works again.\n\nThe settings file may still "
                          "ask for it, in which case a running\nservice will put it back. Turn it off on the "
                          "Protection screen too.\n";
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    auto r = run({"-unlock-service", "-password", "correct horse"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, off) << "a second run finds nothing to remove and says the same";
    EXPECT_FALSE(winsvc::IsStopLocked().value());
  }
  EXPECT_TRUE(load().Protection.LockService) << "the settings are not changed";
}

// Fault mended: -config in Windows form was opened as a file named by the
// whole text, in the working folder: -show-config found no such file and
// showed the defaults, and -protect-settings restricted the working folder
// ("Restricted .") or, run outside the machine, ended in a segmentation
// fault (endless recursion resolving the folder "." up to itself); a
// relative -config crashed the same way. Every path flag is translated
// once, a path that cannot be used is refused in words, and a relative one
// resolves like any other.
TEST_F(ProtectionReport, ConfigInWindowsFormOrRelativeMeansOneFileForEveryCommand) {
  if (!platform::IsElevated()) GTEST_SKIP() << "protecting needs administrator rights";
  testsupport::TempDir outside("protect-cwd");
  const std::string cfg = machine_.Root() + "/Users/Administrator/cfg";
  ASSERT_TRUE(MakeDirs(cfg));
  config::Config c = config::Default();
  c.Filtering.Block = {"only-in-that-file.example"};
  ASSERT_TRUE(config::Save(cfg + "/settings.json", c));
  for (const std::string& dir : {machine_.Root() + "/e1", outside.Dir() + "/e1"}) ASSERT_TRUE(MakeDirs(dir));
  auto in = [&](const std::string& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "-C", cwd, testing::SvcBinary()});
    return testing::RunProgram(std::move(args), machine_.Root());
  };
  const std::string windows = "C:\\Users\\Administrator\\cfg\\settings.json";
  struct Case {
    std::string name, cwd, config;
    std::string restricted;  // the folder -protect-settings names
  };
  const Case cases[] = {
      {"Windows form, run inside the machine", machine_.Root(), windows, cfg},
      {"Windows form, run outside it", outside.Dir(), windows, cfg},
      {"\\\\?\\ form", outside.Dir(), "\\\\?\\" + windows, cfg},
      {"relative, inside the machine", machine_.Root(), "e1/settings.json", "e1"},
      {"relative in Windows form", machine_.Root(), "e1\\settings.json", "e1"},
      {"relative, outside it", outside.Dir(), "e1/settings.json", "e1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto shown = in(k.cwd, {"-config", k.config, "-show-config"});
    EXPECT_EQ(shown.Code, 0) << shown.Err;
    if (k.restricted == cfg) {
      EXPECT_NE(shown.Out.find("only-in-that-file.example"), std::string::npos) << shown.Out;
    }
    auto r = in(k.cwd, {"-config", k.config, "-protect-settings"});
    EXPECT_EQ(r.Code, 0) << r.Err << r.Out;
    EXPECT_NE(r.Out.find("Restricted " + k.restricted + "\n"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("Restricted .\n"), std::string::npos) << r.Out;
  }
  // A path no command can use is refused before anything runs.
  for (const char* bad : {"\\\\server\\share\\settings.json", "\\\\.\\pipe\\settings"}) {
    SCOPED_TRACE(bad);
    auto r = in(outside.Dir(), {"-config", bad, "-protect-settings"});
    EXPECT_EQ(r.Code, 2) << r.Out;
    EXPECT_NE(r.Err.find("cannot be used as a path on this machine"), std::string::npos) << r.Err;
  }
}

}  // namespace
}  // namespace brisel::svc
