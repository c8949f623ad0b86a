// The installer's questions and the password files, run as the installer
// runs them: the built brisel-svc and its exit codes.
#include "cmd/brisel-svc/commands/installer.h"

#include <filesystem>
#include <functional>

#include "cmd/brisel-svc/cmd_test_util.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/platform/file_security.h"
#include "internal/platform/script.h"
#include "internal/platform/token.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/protect.h"

namespace brisel::svc {
namespace {

using testing::CommandTest;

// "correct horse" in the forms an editor or a script may write it.
const std::string kUTF8 = "correct horse";
const std::string kUTF8BOM = "\xEF\xBB\xBF" "correct horse\r\n";
std::string utf16(const std::string& ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(PasswordBytes, Decoding) {
  struct Case {
    std::string name, bytes, want;
    bool utf16;
  };
  const std::vector<Case> cases = {
      {"UTF-8", kUTF8, "correct horse", false},
      {"UTF-8 with mark and CR LF", kUTF8BOM, "correct horse", false},
      {"UTF-16LE with mark and CR LF", utf16("correct horse\r\n", true), "correct horse", true},
      {"UTF-16LE without mark", utf16("correct horse", false), "correct horse", true},
      {"even-length ASCII stays UTF-8", "abcd", "abcd", false},
      {"even length, not UTF-8", std::string("\xE9\x00", 2), "\xC3\xA9", true},
      {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", true},
      {"unpaired surrogate", std::string("\xFF\xFE\x3D\xD8", 4), "\xEF\xBF\xBD", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodePassword(c.bytes), c.want);
    EXPECT_EQ(looksUTF16LE(c.bytes), c.utf16);
  }
}

TEST(PasswordBytes, HardMomentEnds) {
  Time now = Time::Local(2026, 12, 14, 10, 0);
  EXPECT_EQ(hardMomentEnds(Time::Local(2026, 12, 14, 18, 30), now), "until 18:30");
  EXPECT_EQ(hardMomentEnds(Time::Local(2026, 12, 15, 9, 0), now), "until 09:00 tomorrow");
  EXPECT_EQ(hardMomentEnds(Time::Local(2026, 12, 16, 9, 0), now), "until 09:00 on Wednesday 16 December");
}

class Installer : public CommandTest {};

TEST_F(Installer, CheckAndSetPasswordFiles) {
  save(withPassword());
  struct Case {
    std::string name, bytes;
    int code;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"UTF-8", kUTF8, 0, "Password accepted.\n"},
      {"UTF-8 with mark", kUTF8BOM, 0, "Password accepted.\n"},
      {"UTF-16LE with mark", utf16("correct horse\r\n", true), 0, "Password accepted.\n"},
      {"UTF-16LE without mark", utf16("correct horse", false), 0, "Password accepted.\n"},
      {"wrong", "wrong horse", 3, ""},
      {"empty", "", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = handOff(c.bytes);
    auto r = run({"-check-password-file", f});
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_EQ(r.Out, c.out);
    EXPECT_FALSE(FileExists(f)) << "a password file never stays on disk";
  }
  auto missing = run({"-check-password-file", handOff("x") + ".gone"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_NE(missing.Err.find("reading the password file: "), std::string::npos) << missing.Err;

  auto six = run({"-set-password-file", handOff(utf16("other horse", true))});
  EXPECT_EQ(six.Code, 6);
  EXPECT_EQ(six.Out, "A password is already set, so it was left alone.\nChange it in the Brisel window, under Protection.\n");
  EXPECT_EQ(load().Protection.PasswordHash, testing::PasswordHash());
}

TEST_F(Installer, SetPasswordFileOnAFreshMachine) {
  std::string short_file = handOff("\xEF\xBB\xBF" "seven77");
  auto short_run = run({"-set-password-file", short_file});
  EXPECT_EQ(short_run.Code, 1);
  EXPECT_NE(short_run.Err.find("a password needs at least 8 characters"), std::string::npos) << short_run.Err;
  EXPECT_FALSE(FileExists(short_file));
  EXPECT_EQ(run({"-set-password-file", handOff("")}).Out, "No password given, so none was set.\n");
  auto set = run({"-set-password-file", handOff(utf16("new horse 1\r\n", false))});
  ASSERT_EQ(set.Code, 0) << set.Err;
  EXPECT_EQ(set.Out, "Password set. Uninstalling Brisel now asks for it.\n");
  EXPECT_TRUE(guard::Hash(load().Protection.PasswordHash).Verify("new horse 1"));
}

// A password file is deleted once read, and these commands run elevated:
// a path outside the hand-off form is refused and left where it is.
TEST_F(Installer, OnlyHandOffFilesAreReadAndDeleted) {
  save(withPassword());
  std::string victim = JoinPath(machine_.Root(), "precious.txt");
  ASSERT_TRUE(WriteFileAtomic(victim, "correct horse"));
  std::string own = JoinPath(DirName(settings_), "settings.last-good.json");
  ASSERT_TRUE(WriteFileAtomic(own, "correct horse"));
  ASSERT_TRUE(guard::Protect(own));
  std::string link = JoinPath(platform::KnownFolderPath(platform::KnownFolder::kTemp).value(), "brisel-link.json");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-check-password-file", victim},
                                             {"-set-password-file", victim},
                                             {"-with-password-file", victim, "-show-pending"},
                                             {"-check-password-file", link},
                                             {"-check-password-file", own}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = run(args);
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("refusing the password file"), std::string::npos) << r.Err;
    EXPECT_EQ(fileText(victim), "correct horse");
    EXPECT_EQ(fileText(own), "correct horse");
  }
  EXPECT_TRUE(FileExists(link)) << "a link is refused, not followed or removed";
  // The installer's own file is in the hand-off form.
  std::string update = JoinPath(platform::KnownFolderPath(platform::KnownFolder::kTemp).value(), "Brisel-update");
  ASSERT_TRUE(MakeDirs(update));
  ASSERT_TRUE(WriteFileAtomic(JoinPath(update, "password"), kUTF8BOM));
  EXPECT_EQ(run({"-check-password-file", JoinPath(update, "password")}).Code, 0);
  EXPECT_FALSE(FileExists(JoinPath(update, "password")));
}

// A standard user's window writes its hand-off file into that person's own
// temporary folder, and the engine runs elevated as an administrator's
// account, whose temporary folder is another: the file is read there only
// when it carries the hand-off list and belongs to the account whose
// folder holds it.
TEST_F(Installer, AStandardUsersHandOffFile) {
  namespace script = platform::script;
  struct Restore {
    ~Restore() { script::SetIdentity(script::Identity::kElevated); }
  } restore;
  save(withPassword());
  const platform::Sid bob = platform::LocalAccountSid(1002);
  ASSERT_TRUE(script::CreateAccount(bob, "bob", R"(C:\Users\bob)"));
  const std::string bobs = platform::ToNativePath(R"(C:\Users\bob\AppData\Local\Temp)").value();
  ASSERT_TRUE(MakeDirs(bobs));
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  const platform::Sid alice = platform::CurrentAccount().value().sid;
  const std::string hers = platform::KnownFolderPath(platform::KnownFolder::kTemp).value();
  const auto sealed = platform::ParseSddl(guard::kHandOffSddl).value();
  auto write = [&](const std::string& dir, const std::string& name, bool hand_off_list) {
    std::string path = JoinPath(dir, name);
    if (!hand_off_list) {
      EXPECT_TRUE(WriteFileAtomic(path, kUTF8));
      return path;
    }
    auto f = platform::CreateFileExclusive(path, sealed);
    EXPECT_TRUE(f && f->Write(std::span<const char>(kUTF8.data(), kUTF8.size())) && f->Close());
    return path;
  };
  const std::string handed = write(hers, "brisel-settings-0123456789abcdef01234567.json", true);
  const std::string plain = write(hers, "brisel-settings-plain0123456789abcdef0123.json", false);
  const std::string elsewhere = write(bobs, "brisel-settings-0123456789abcdef76543210.json", true);
  script::SetIdentity(script::Identity::kElevated);
  ASSERT_TRUE(script::CreateAccount(alice, "alice", R"(C:\Users\alice)"));
  for (const std::string& refused : {plain, elsewhere}) {
    SCOPED_TRACE(refused);
    auto r = run({"-check-password-file", refused});
    EXPECT_EQ(r.Code, 1);
    EXPECT_NE(r.Err.find("refusing the password file"), std::string::npos) << r.Err;
    EXPECT_TRUE(FileExists(refused));
  }
  auto accepted = run({"-check-password-file", handed});
  EXPECT_EQ(accepted.Code, 0) << accepted.Err;
  EXPECT_EQ(accepted.Out, "Password accepted.\n");
  EXPECT_FALSE(FileExists(handed));
}

TEST_F(Installer, QuestionsAndExitCodes) {
  struct Case {
    std::string name;
    std::function<config::Config()> settings;
    std::vector<std::string> args;
    int code;
    std::string out;  // "{path}" stands for the settings path
  };
  auto hard = [&](Duration ahead) {
    config::Config c = config::Default();
    c.Protection.HardMomentUntil = Time::Now() + ahead;
    return c;
  };
  const std::vector<Case> cases = {
      {"gate, nothing set", [] { return config::Default(); }, {"-uninstall-gate"}, 0,
       "No settings password is in force, so uninstalling does not ask for one.\n"},
      {"gate, password", [&] { return withPassword(); }, {"-uninstall-gate"}, 5,
       "A settings password is set, so uninstalling asks for it.\n\nIf the password has been forgotten, an "
       "administrator can still\nuninstall by removing the \"password_hash\" line from:\n  {path}\n\nThat file is "
       "readable only by administrators and the system, so this\nis a way out for the person who owns the machine, "
       "not a way around\nthe gate for the person it is meant to stop.\n"},
      {"gate, partner", [&] { return withPartner(); }, {"-uninstall-gate"}, 5,
       "An accountability partner is set, so uninstalling asks for the code from Sam's phone.\n\nIf the partner "
       "cannot be reached, an administrator can remove the\n\"partner\" line from the file below; a running Brisel "
       "holds that back\nfor a week, and after it uninstalling works without the code.\n\n    {path}\n"},
      {"partner name, none", [] { return config::Default(); }, {"-partner-name"}, 0, ""},
      {"partner name", [&] { return withPartner(); }, {"-partner-name"}, 5, "Sam"},
      {"partner name in a hard moment", [&] {
         config::Config c = withPartner();
         c.Protection.HardMomentUntil = Time::Now() + Hour;
         return c;
       }, {"-partner-name"}, 5, "Sam"},
      {"hard moment, none", [] { return config::Default(); }, {"-hard-moment"}, 0, ""},
      {"hard moment beyond 48 hours", [&] { return hard(Hour * 60); }, {"-hard-moment"}, 0, ""},
      {"check, nothing to check", [] { return config::Default(); }, {"-check-password-file", "{file}"}, 4, ""},
      {"check, partner code", [&] { return withPartner(); }, {"-check-password-file", "{code}"}, 0,
       "Password accepted.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save(c.settings());
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "{file}") a = handOff("correct horse");
      if (a == "{code}") a = handOff(testing::PartnerCode());
    }
    auto r = run(args);
    EXPECT_EQ(r.Code, c.code) << r.Err;
    EXPECT_EQ(r.Out, ReplaceAll(c.out, "{path}", settings_));
  }
  save(hard(Hour * 2));
  auto h = run({"-hard-moment"});
  EXPECT_EQ(h.Code, 8);
  EXPECT_EQ(h.Out, hardMomentEnds(load().Protection.HardMomentUntil, Time::Now()));
}

// A settings file that cannot be read, with no last good copy to stand in
// for it: the installer's questions and the service's own gate fall back to
// the defaults, which ask nothing, and the ones that print a note say why.
// A damaged file never locks a person out of uninstalling.
TEST_F(Installer, DamagedSettingsWithoutACopyFallBackToTheDefaults) {
  struct Damage {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Damage> damages = {
      {"broken text", [&] { ASSERT_TRUE(WriteFileAtomic(settings_, "{broken")); }},
      {"a folder at its path", [&] { ASSERT_TRUE(MakeDirs(settings_)); }},
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;  // after the note, when the command prints it
    bool note;
  };
  const std::vector<Case> cases = {
      {"uninstall gate", {"-uninstall-gate"}, 0,
       "No settings password is in force, so uninstalling does not ask for one.\n", true},
      {"hard moment", {"-hard-moment"}, 0, "", false},
      {"partner name", {"-partner-name"}, 0, "", false},
      {"check a password", {"-check-password-file", "{file}"}, 4, "", false},
      {"unlock the service", {"-unlock-service"}, 0,
       "Uninstall protection is off. `sc stop Brisel` works again.\n\nThe settings file may still ask for it, in "
       "which case a running\nservice will put it back. Turn it off on the Protection screen too.\n",
       true},
  };
  ASSERT_TRUE(winsvc::Install({}));
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::error_code ec;
    std::filesystem::remove_all(settings_, ec);
    d.make();
    config::Config c;
    const Status read = config::Load(settings_, &c);
    ASSERT_FALSE(read);
    const std::string note = "The settings could not be read (" + read.error().Message() +
                             "), and there is no usable copy to check a password against, so none is asked for.\n";
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      ASSERT_TRUE(winsvc::LockStop());
      std::vector<std::string> args = k.args;
      for (std::string& a : args) {
        if (a == "{file}") a = handOff("correct horse");
      }
      auto r = run(args);
      EXPECT_EQ(r.Code, k.code) << r.Err;
      EXPECT_EQ(r.Out, (k.note ? note : "") + k.out);
    }
    EXPECT_FALSE(winsvc::IsStopLocked().value()) << "the lock is lifted";
  }
}

}  // namespace
}  // namespace brisel::svc
