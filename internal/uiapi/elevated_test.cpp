// The elevated road through the real engine: the request file, the runas
// child and its consent, the exit codes mapped by identity, the limit, the
// restart with and without a password file, the terminal and the window
// return; and the parameter text that reaches the child whole.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/config/pending.h"
#include "internal/guard/acl.h"
#include "internal/partner/partner.h"
#include "internal/platform/desktop.h"
#include "internal/platform/file_handle.h"
#include "internal/platform/file_security.h"
#include "internal/platform/folders.h"
#include "internal/platform/services.h"
#include "internal/platform/shell.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/testsupport/eventually.h"
#include "internal/uiapi/elevated.h"
#include "internal/uiapi/fixture.h"
#include "internal/winsvc/control.h"

namespace brisel::uiapi {
namespace {

namespace script = platform::script;

// What the child's CommandLineToArgvW gives back for the parameter text.
std::vector<std::string> RoundTrip(const std::vector<std::string>& args) {
  std::vector<std::string> got = platform::SplitCommandLine("prog.exe " + parameters(args));
  got.erase(got.begin());
  return got;
}

TEST(Parameters, RoundTrip) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"plain", {"-service", "restart"}},
      {"a path with a space", {"-config", R"(C:\Program Data\Brisel\settings.json)"}},
      {"a folder ending in a backslash", {R"(C:\Users\Ann Lee\)", "next"}},
      {"a folder ending in a backslash, no space", {R"(C:\Temp\)", "next"}},
      {"a quote inside", {R"(say "hi")", R"(a"b)"}},
      {"backslashes before a quote", {R"(a\"b)", R"(a\\"b)", R"(\\)"}},
      {"empty argument", {"", "x", ""}},
      {"tab", {"a\tb"}},
      {"an apostrophe", {R"(C:\Users\o'brien\AppData)"}},
  };
  for (const auto& [name, args] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RoundTrip(args), args) << parameters(args);
  }
}

class ElevatedTest : public ApiTest {
 protected:
  // The interface as a standard user on a protected installation.
  void Protected(const config::Config& c) {
    Store(c);
    ASSERT_TRUE(guard::Protect(settings_));
    script::SetIdentity(script::Identity::kStandardUser, "alice");
  }
  // Alice signed in with our window w in front, and the defaults stored.
  void OursInFront(uint64_t w) {
    ASSERT_TRUE(script::SignInSession(1, "alice"));
    setenv("BRISEL_SIM_SESSION", "1", 1);
    ASSERT_TRUE(script::SetForeground(1, {w, platform::CurrentProcessId(), "Brisel", std::nullopt}));
    Store(config::Default());
  }
  static config::Config OneMoreBlock() {
    config::Config c = config::Default();
    c.Filtering.Block.push_back("one.example");
    return c;
  }
  // The engine's service, installed on the machine.
  static void InstallService() {
    auto scm = platform::ConnectServiceManager(platform::scm_access::kAllAccess);
    ASSERT_TRUE(scm);
    platform::ServiceConfig cfg;
    cfg.binary_path = winsvc::EscapeArg(platform::ToWindowsPath(std::string(BRISEL_BINARY_DIR) +
                                                                "/cmd/brisel-svc/brisel-test-service")) +
                      " Brisel";
    ASSERT_TRUE(platform::CreateService(*scm, "Brisel", cfg, platform::service_access::kAllAccess));
  }
  static void StopService() {
    script::SetIdentity(script::Identity::kElevated);
    auto stopped = winsvc::StopAndDisable(Context::Background(), "Brisel");
    ASSERT_TRUE(stopped) << stopped.error().Message();
  }
  // The hand-off files left in the temporary folder.
  static std::vector<std::string> HandOffs() {
    std::vector<std::string> out;
    auto temp = platform::KnownFolderPath(platform::KnownFolder::kTemp);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(temp.value(), ec)) {
      if (HasPrefix(e.path().filename().string(), "brisel-")) out.push_back(e.path().string());
    }
    return out;
  }
};

TEST_F(ElevatedTest, RequestFile) {
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  auto a = writePrivateRequest("{}");
  auto b = writePrivateRequest("{}");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(std::regex_match(BaseName(*a), std::regex("brisel-settings-[0-9a-f]{24}\\.json"))) << *a;
  EXPECT_EQ(DirName(*a), platform::KnownFolderPath(platform::KnownFolder::kTemp).value());
  auto opened = platform::OpenFileHandle(*a, platform::rights::kFileReadData, 0);
  ASSERT_FALSE(opened) << "its writer may not open it for reading";
  EXPECT_TRUE(platform::IsWinError(opened.error(), platform::kErrorAccessDenied));
  auto sd = platform::GetFileSecurity(*a);
  ASSERT_TRUE(sd);
  auto writer = platform::ProcessToken();
  ASSERT_TRUE(writer);
  EXPECT_FALSE(platform::AccessCheck(*sd, *writer, platform::rights::kFileReadData)) << "its writer may not read it";
  EXPECT_TRUE(platform::AccessCheck(*sd, *writer, platform::rights::kDelete)) << "its writer may remove it";
  EXPECT_FALSE(platform::AccessCheck(*sd, *writer, platform::rights::kFileWriteData))
      << "once written, its writer may not change it";
  EXPECT_FALSE(platform::AccessCheck(*sd, *writer, platform::rights::kWriteDac));
  EXPECT_TRUE(platform::AccessCheck(*sd, platform::AdministratorToken(platform::LocalAccountSid(500)),
                                    platform::rights::kFileReadData));
  // Never over an existing file.
  Status again = writePrivateFile(*a, "other");
  ASSERT_FALSE(again);
  EXPECT_TRUE(HasPrefix(again.error().Message(), "creating the request file: ")) << again.error().Message();
  EXPECT_TRUE(platform::IsWinError(again.error(), platform::kErrorFileExists));
  EXPECT_EQ(ReadFile(*a).value(), "{}");
}

// The direct save is refused; the elevated one runs the engine, which
// checks again: 0 saves, 3 and 4 refuse, mapped by identity.
TEST_F(ElevatedTest, SaveThroughTheEngine) {
  config::Config stored = config::Default();
  stored.Protection.PasswordHash = PasswordHash();
  Protected(stored);
  struct Case {
    std::string name;
    void (*edit)(config::Config&);
    std::string password;
    const ErrorKind* want;
  };
  const std::vector<Case> cases = {
      {"adding protection", [](config::Config& c) { c.Filtering.Block.push_back("one.example"); }, "", nullptr},
      {"weakening without the password", [](config::Config& c) { c.Filtering.Allow.push_back("a.example"); }, "",
       &partner::ErrNoPassword},
      {"weakening with a wrong one", [](config::Config& c) { c.Filtering.Allow.push_back("a.example"); }, "nope",
       &guard::ErrIncorrectPassword},
      {"weakening with the password", [](config::Config& c) { c.Filtering.Allow.push_back("a.example"); }, kPassword,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config edited = Stored();
    c.edit(edited);
    Status direct = Api().SaveSettings(edited, c.password);
    ASSERT_FALSE(direct);
    if (!c.want) {
      EXPECT_TRUE(Is(direct.error(), ErrNeedsAdmin)) << direct.error().Message();
    }
    Status st = Api().SaveElevated(edited, c.password);
    if (c.want) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), *c.want)) << st.error().Message();
      EXPECT_TRUE(Stored().Filtering.Allow.empty());
    } else {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_EQ(Stored().Filtering.Block, edited.Filtering.Block);
      EXPECT_EQ(Stored().Filtering.Allow, edited.Filtering.Allow);
    }
    EXPECT_TRUE(HandOffs().empty());
  }
  auto runs = script::ShellRuns();
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 4u);
  EXPECT_EQ((*runs)[0].verb, "runas");
  EXPECT_EQ((*runs)[0].file, BRISEL_SVC_PATH);
  EXPECT_TRUE(HasPrefix((*runs)[0].parameters, "-config " + settings_ + " -import-settings ")) << (*runs)[0].parameters;
}

// The engine lays the edit over what was stored since it started.
TEST_F(ElevatedTest, SaveKeepsWhatChangedSince) {
  const config::Config base = config::Default();
  config::Config stored = base;
  stored.Filtering.PauseUntil = Time::Now().Add(Hour);
  Protected(stored);
  config::Config edited = base;
  edited.Filtering.Block.push_back("one.example");
  ASSERT_TRUE(Api().SaveElevated(edited, "", base));
  EXPECT_FALSE(Stored().Filtering.PauseUntil.IsZero());
  EXPECT_EQ(Stored().Filtering.Block, edited.Filtering.Block);
}

// Another program of the person's account sees the request file in the
// temporary folder before the engine reads it, and wants the typed password
// in it to carry its own settings: it may not write into the file, and a
// file it puts in the file's place is refused by the engine.
TEST_F(ElevatedTest, ARequestChangedAfterWritingIsRefused) {
  config::Config stored = config::Default();
  stored.Protection.PasswordHash = PasswordHash();
  Protected(stored);
  config::Config edited = Stored();
  edited.Filtering.Block.push_back("one.example");
  config::Config theirs = Stored();
  theirs.Filtering.Enabled = false;
  config::ImportRequest theirs_request;
  theirs_request.Password = kPassword;
  theirs_request.Settings = theirs;
  const std::string forged = theirs_request.Encode().value();
  struct Case {
    std::string name;
    std::function<void(const std::string&)> attack;
    bool saved;  // the person's own edit went through
  };
  const std::vector<Case> cases = {
      {"written into",
       [&](const std::string& path) {
         auto opened = platform::OpenFileHandle(path, platform::rights::kFileWriteData, 0);
         EXPECT_FALSE(opened) << "the account may not open the written file for writing";
         if (opened) std::ofstream(path, std::ios::trunc) << forged;
       },
       true},
      {"replaced",
       [&](const std::string& path) {
         auto h = platform::OpenFileHandle(path, platform::rights::kDelete, platform::open_flags::kOpenReparsePoint);
         ASSERT_TRUE(h) << "its writer may remove it";
         ASSERT_TRUE(h->Delete());
         auto f = platform::CreateFileExclusive(path, platform::ParseSddl(kPrivateFileSddl).value());
         ASSERT_TRUE(f);
         ASSERT_TRUE(f->Write(std::span<const char>(forged.data(), forged.size())));
         ASSERT_TRUE(f->Close());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine is held before it starts, so the other program comes first.
    ASSERT_TRUE(script::QueueConsent(script::Consent::kOutlive));
    const size_t before = script::ShellRuns().value().size();
    Status saved = Ok();
    std::thread saving([&] { saved = Api().SaveElevated(edited, kPassword); });
    pid_t engine = 0;
    EXPECT_TRUE(testsupport::Eventually([&] {
      auto runs = script::ShellRuns().value();
      if (runs.size() > before) engine = static_cast<pid_t>(runs.back().pid);
      auto stat = ReadFile("/proc/" + std::to_string(engine) + "/stat");
      return engine > 0 && stat && stat->find(") T ") != std::string::npos;
    }));
    auto files = HandOffs();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() == 1) c.attack(files[0]);
    if (engine > 0) kill(engine, SIGCONT);
    saving.join();
    EXPECT_EQ(saved.has_value(), c.saved) << (saved ? "" : saved.error().Message());
    EXPECT_TRUE(Stored().Filtering.Enabled) << "the other program's settings were not saved";
    EXPECT_EQ(!Stored().Filtering.Block.empty(), c.saved);
    EXPECT_TRUE(HandOffs().empty());
    script::SetIdentity(script::Identity::kElevated);
    Store(stored);
    script::SetIdentity(script::Identity::kStandardUser, "alice");
  }
}

TEST_F(ElevatedTest, PromptDeclinedOrOutlived) {
  Protected(config::Default());
  config::Config edited = config::Default();
  edited.Filtering.Block.push_back("one.example");
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(script::QueueConsent(script::Consent::kDecline));
    Status st = Api().SaveElevated(edited, "");
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrPromptDeclined)) << st.error().Message();
    EXPECT_TRUE(HandOffs().empty());
  }
  ASSERT_TRUE(script::QueueConsent(script::Consent::kOutlive));
  Status st = Api(Second).SaveElevated(edited, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "the elevated process was still running after 1s");
  EXPECT_TRUE(HandOffs().empty());
  auto runs = script::ShellRuns();
  ASSERT_TRUE(runs && runs->size() == 3);
  EXPECT_EQ((*runs)[2].answer, "outlive");
  ASSERT_GT((*runs)[2].pid, 0u);
  kill(static_cast<pid_t>((*runs)[2].pid), SIGKILL);
  EXPECT_TRUE(Stored().Filtering.Block.empty());
}

TEST_F(ElevatedTest, InvalidSettingsRunNothing) {
  config::Config bad = config::Default();
  bad.Listener.Port = 0;
  Status st = Api().SaveElevated(bad, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "listener.port must be set");
  EXPECT_TRUE(script::ShellRuns().value().empty());
}

TEST_F(ElevatedTest, EngineMissing) {
  Options o;
  o.SettingsPath = settings_;
  o.DatabasePath = settings_ + ".db";
  o.EnginePath = JoinPath(machine_.Root(), "brisel-svc.exe");
  Status st = API::New(o).value().SaveElevated(config::Default(), "");
  ASSERT_FALSE(st);
  EXPECT_TRUE(HasPrefix(st.error().Message(), "cannot find brisel-svc.exe beside the interface at \"" + o.EnginePath +
                                                  "\": "))
      << st.error().Message();
}

// The restart runs "-service restart" with a password file, an empty one
// when nothing was typed; the file is gone afterwards either way.
TEST_F(ElevatedTest, RestartEngine) {
  InstallService();
  // An administrator's window without elevation: the engine, elevated, runs
  // as the same account and reads the password file from the same folder.
  Store(config::Default());
  script::SetIdentity(script::Identity::kAdministrator, "Administrator");
  ASSERT_TRUE(Api().RestartEngine(""));
  EXPECT_TRUE(testsupport::Eventually([] { return API::GetService().State == "running"; }));
  config::Config stored = config::Default();
  stored.Protection.PasswordHash = PasswordHash();
  script::SetIdentity(script::Identity::kElevated);
  Store(stored);
  script::SetIdentity(script::Identity::kAdministrator, "Administrator");
  Status wrong = Api().RestartEngine("not it");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(Is(wrong.error(), guard::ErrIncorrectPassword)) << wrong.error().Message();
  EXPECT_TRUE(HandOffs().empty());
  Status ok = Api().RestartEngine(kPassword);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_TRUE(testsupport::Eventually([] { return API::GetService().State == "running"; }));
  EXPECT_TRUE(HandOffs().empty());
  auto runs = script::ShellRuns().value();
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) {
    EXPECT_TRUE(HasPrefix(run.parameters, "-service restart -with-password-file ")) << run.parameters;
  }
  StopService();
}

// A standard user's window: the engine, elevated as an administrator's
// account, takes the password from the file in the person's own temporary
// folder, and nothing typed while a password is set is asked for again.
TEST_F(ElevatedTest, RestartAsAStandardUser) {
  InstallService();
  config::Config stored = config::Default();
  stored.Protection.PasswordHash = PasswordHash();
  Store(stored);
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  const platform::Sid alice = platform::CurrentAccount().value().sid;
  script::SetIdentity(script::Identity::kElevated);
  ASSERT_TRUE(script::CreateAccount(alice, "alice", R"(C:\Users\alice)"));
  script::SetIdentity(script::Identity::kStandardUser, "alice");
  struct Case {
    std::string name, password;
    const ErrorKind* want;  // null: restarted
  };
  const std::vector<Case> cases = {
      {"nothing typed", "", &partner::ErrNoPassword},
      {"a wrong password", "not it", &guard::ErrIncorrectPassword},
      {"the password", kPassword, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = Api().RestartEngine(c.password);
    if (c.want) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), *c.want)) << st.error().Message();
    } else {
      ASSERT_TRUE(st) << st.error().Message();
      EXPECT_TRUE(testsupport::Eventually([] { return API::GetService().State == "running"; }));
    }
    EXPECT_TRUE(HandOffs().empty());
  }
  StopService();
}

TEST_F(ElevatedTest, TerminalFromAFolderWithAnApostrophe) {
  const std::string folder = JoinPath(machine_.Root(), "o'brien tools");
  ASSERT_TRUE(MakeDirs(folder));
  ASSERT_TRUE(WriteFileAtomic(JoinPath(folder, "brisel-svc.exe"), "x"));
  Options o;
  o.SettingsPath = settings_;
  o.DatabasePath = settings_ + ".db";
  o.EnginePath = JoinPath(folder, "brisel-svc.exe");
  API api = API::New(o).value();
  EXPECT_EQ(api.GetCommandLine().Folder, folder);
  ASSERT_TRUE(api.OpenTerminal());
  ASSERT_TRUE(script::QueueConsent(script::Consent::kDecline));
  EXPECT_TRUE(api.OpenTerminal()) << "a declined prompt is no error";
  auto runs = script::ShellRuns().value();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].file, "powershell.exe");
  EXPECT_EQ(runs[0].directory, folder);
  EXPECT_EQ(runs[0].show, platform::kShowNormal);
  const std::string quoted = ReplaceAll(folder, "'", "''");
  EXPECT_EQ(runs[0].parameters,
            "-NoExit -NoLogo -Command \"Set-Location -LiteralPath '" + quoted + "'; & .\\brisel-svc.exe -commands\"");
}

// The prompt takes the focus; the window comes back, or flashes when the
// system refuses to bring it forward.
TEST_F(ElevatedTest, WindowReturn) {
  const uint64_t ours = 77;
  ASSERT_NO_FATAL_FAILURE(OursInFront(ours));
  const config::Config edited = OneMoreBlock();
  ASSERT_TRUE(Api().SaveElevated(edited, ""));
  EXPECT_EQ(script::ShellRuns().value()[0].owner, ours);
  EXPECT_TRUE(testsupport::Eventually([&] { return platform::ForegroundWindow() == ours; }));
  ASSERT_TRUE(testsupport::Eventually([] { return windowReturnsRunning() == 0; }));
  EXPECT_EQ(platform::ForegroundWindow(), ours);

  ASSERT_TRUE(script::FailWith("SetForegroundWindow", 5, std::to_string(ours), -1));
  ASSERT_TRUE(Api().SaveElevated(edited, ""));
  EXPECT_TRUE(testsupport::Eventually([&] {
    auto calls = script::WindowCalls(1).value();
    return !calls.empty() && calls.back() == "FlashWindowEx 77 15";
  }));
  ASSERT_TRUE(testsupport::Eventually([] { return windowReturnsRunning() == 0; }));
  unsetenv("BRISEL_SIM_SESSION");
}

// The window return belongs to the API whose run started it: once the last
// copy of that API is gone, the return has been made (at once, without its
// pauses) and no thread is left behind it.
TEST_F(ElevatedTest, AWindowReturnEndsWithItsApi) {
  const uint64_t ours = 77;
  ASSERT_NO_FATAL_FAILURE(OursInFront(ours));
  const config::Config edited = OneMoreBlock();
  {
    const API api = Api();
    ASSERT_TRUE(api.SaveElevated(edited, ""));
  }
  EXPECT_EQ(windowReturnsRunning(), 0) << "a window return outlived its API";
  EXPECT_EQ(platform::ForegroundWindow(), ours) << "the return was made all the same";
  unsetenv("BRISEL_SIM_SESSION");
}

}  // namespace
}  // namespace brisel::uiapi
