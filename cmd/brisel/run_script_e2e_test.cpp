// ./scripts/run as a newcomer runs it: in a fresh clone of this tree (what
// is committed), on the clone's own fresh simulated machine, with the
// programs already built here (BRISEL_BUILD_DIR, so nothing is rebuilt).
// The engine is given a port other than 53. Its last lines name the window
// and the machine; through the window's
// launch code the page's methods find the engine running as the service,
// the machine's resolver pointed at it and the health report with nothing
// the run itself left undone; "Restart the engine now" answers success and
// the service runs again; in chromium the window, past the setup
// questions, says protected, and its "Restart the engine now" puts a
// change in force; the window lost, its used address says so and how to
// get another, and the run's terminal shows the new address a second
// start prints and the one the tray's "Open Brisel" makes; a second run of
// the same checkout keeps its window's log apart; Ctrl+C (SIGINT to the script's process group, as
// a terminal sends it) removes the service, hands the machine's DNS back
// and leaves no process of that machine behind. Skipped without an
// elevated process or git.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "cmd/brisel/browser_fixture.h"
#include "cmd/brisel/running_ui.h"
#include "internal/base/text.h"
#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/tray_icon.h"
#include "internal/platform/token.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/winsvc/control.h"
#include "internal/winsvc/wrapper.h"

namespace brisel::ui {
namespace {

using testsupport::Eventually;

// The findings a machine without a way to the internet shows whoever set
// it up: the provider's encrypted DNS and the list downloads are out of
// reach. Any other gap would be the run's own.
const std::set<std::string> kNeedTheInternet = {"Encrypted DNS", "Blocklists"};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out = Split(text, "\n");
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The processes with this entry in their environment.
std::vector<std::string> ProcessesWith(const std::string& mark) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    auto env = ReadFile(e.path().string() + "/environ");
    if (!env) continue;
    for (const std::string& v : Split(*env, std::string_view("\0", 1))) {
      if (v == mark) found.push_back(pid + " " + ReadFile(e.path().string() + "/cmdline").value_or(""));
    }
  }
  return found;
}

// Where each process with the mark waits, thread by thread, and the end of
// every window log under `logs`: what a run that did not end was doing.
std::string WhatIsLeft(const std::string& mark, const std::string& logs) {
  std::string out;
  std::error_code ec;
  for (const std::string& p : ProcessesWith(mark)) {
    out += p + "\n   ";
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + p.substr(0, p.find(' ')) + "/task", ec)) {
      const std::string task = t.path().string();
      out += " " + std::string(TrimSpace(ReadFile(task + "/comm").value_or("?"))) + ":" +
             ReadFile(task + "/wchan").value_or("?");
    }
    out += "\n";
  }
  for (const auto& f : std::filesystem::directory_iterator(logs, ec)) {
    if (!f.path().filename().string().starts_with("brisel-ui")) continue;
    const std::string text = ReadFile(f.path().string()).value_or("");
    out += "== " + f.path().filename().string() + " (its end)\n" + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
  }
  return out;
}

// Says on the test's output which part of a long run starts, and when: a
// run stopped at the test's time limit prints nothing else, and this tells
// where the time went.
void Part(const char* what) {
  static const auto start = std::chrono::steady_clock::now();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::printf("[   PART   ] %s (%lld s in)\n", what, static_cast<long long>(s.count()));
  std::fflush(stdout);
}

// The run's last line names the simulated machine. Earlier lines name it
// too (the command for a new window), so only the whole last line says the
// run has printed everything.
bool RunHasStarted(const std::string& out) {
  return out.find("\nThe simulated machine: BRISEL_SIM_ROOT=") != std::string::npos && out.back() == '\n';
}

// Ends whatever a failed run left running (every process of the run carries
// the mark), so a broken script never outlives its test.
struct EndLeftovers {
  std::string mark;
  ~EndLeftovers() {
    for (const std::string& p : ProcessesWith(mark)) kill(static_cast<pid_t>(std::stoi(p)), SIGKILL);
  }
};

TEST(RunScript, AFreshCloneRunsBriselAsInstalledAndHandsTheMachineBack) {
  if (!platform::IsElevated()) GTEST_SKIP() << "the service manager needs an elevated process";
  if (dnstest::RunCommand({"sh", "-c", "command -v git"}).empty()) GTEST_SKIP() << "git is not installed";
  testsupport::TempDir tmp("runscript");
  const std::string clone = tmp.Path("clone");
  auto cloned = svc::testing::RunProgram({"git", "clone", "-q", BRISEL_SOURCE_DIR, clone}, "");
  ASSERT_EQ(cloned.Code, 0) << cloned.Err;
  const std::string root = std::filesystem::weakly_canonical(clone + "/build/sim").string();

  Part("the run starts");
  // setsid makes the script lead a process group of its own, as a
  // terminal's foreground job does.
  const std::string outFile = tmp.Path("run.out");
  const EndLeftovers leftovers{"BRISEL_RUN_TEST=" + tmp.Dir()};
  // A port other than 53, as on a machine where 53 is taken: the machine's
  // resolver must follow the engine there.
  const uint16_t port = dnstest::FreePort();
  RunningUI run({"setsid", "bash", clone + "/scripts/run", "-port", std::to_string(port)}, "", outFile,
                {std::string("BRISEL_BUILD_DIR=") + BRISEL_BINARY_DIR, leftovers.mark});
  std::string out;
  ASSERT_TRUE(Eventually([&] {
    out = ReadFile(outFile).value_or("");
    return RunHasStarted(out);
  }, 150)) << out << run.Err();
  const auto lines = Lines(out);
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("Brisel's window: http://127.0.0.1:")) << out;
  EXPECT_NE(lines[lines.size() - 2].find("/#launch="), std::string::npos) << out;
  EXPECT_EQ(lines.back(), "The simulated machine: BRISEL_SIM_ROOT=" + root) << out;
  EXPECT_NE(out.find("on 127.0.0.1:" + std::to_string(port) + ","), std::string::npos) << out;
  EXPECT_EQ(out.find("msg="), std::string::npos) << "the engine's log stream reached the terminal:\n" << out;
  ASSERT_TRUE(run.Started()) << out << run.Err();

  Part("the methods through the window");
  // A fresh machine asks the setup questions before the dashboard.
  EXPECT_EQ(run.Call("Setup")["needed"], true);
  const Json dash = run.Call("Dashboard");
  EXPECT_EQ(dash["service"]["installed"], true) << dash["service"];
  EXPECT_EQ(dash["service"]["running"], true) << dash["service"];
  EXPECT_EQ(dash["settings"]["system_dns"]["apply"], true) << dash["settings"]["system_dns"];
  EXPECT_EQ(dash["settings"]["filtering"]["enabled"], true);
  for (const Json& w : dash["warnings"]) ADD_FAILURE() << "dashboard warning: " << w;

  const Json health = run.Call("Health");
  for (const Json& i : health["items"]) {
    const std::string name = i["name"], state = i["state"];
    if (name == "The engine" || name == "This machine's resolver" || name == "The resolver answers") {
      EXPECT_EQ(state, "enforced") << i;
    }
    if ((state == "gap" || state == "unknown") && !kNeedTheInternet.contains(name)) ADD_FAILURE() << i;
    EXPECT_EQ(i.value("fix", "").find("-service install"), std::string::npos) << i;
  }

  Part("the first run in chromium");
  // The window as the newcomer sees it in chromium: past the setup
  // questions the dashboard says protected, and a change the running engine
  // cannot take is put in force by the alert's "Restart the engine now".
  if (BrowserInstalled()) {
    const Json seen = RunPageScript("firstrun.mjs", run.URL());
    ASSERT_FALSE(seen.contains("error")) << seen["error"] << "\n" << ReadFile(outFile).value_or("");
    EXPECT_EQ(seen["problems"], Json::array());
    EXPECT_EQ(seen["hero"]["word"], "Protected") << seen["hero"];
    EXPECT_EQ(seen["hero"]["heading"].get<std::string>().rfind("Filtering ", 0), 0u) << seen["hero"];
    EXPECT_EQ(seen["alert"], "Saved, but not yet in force");
    EXPECT_EQ(seen["restartRefusal"], nullptr) << seen;
    EXPECT_NE(std::ranges::find(seen["restartToasts"], Json("The engine restarted")), seen["restartToasts"].end())
        << seen["restartToasts"];
    EXPECT_EQ(seen["restartLeft"], Json::array()) << "the alert goes once the engine took the change";
    EXPECT_NE(seen["queryLogBefore"], seen["queryLogAfter"]);
    EXPECT_TRUE(std::filesystem::exists(kShots + "/first-run-dashboard-dark.png"));
  }

  Part("the window lost and found again");
  // The window lost: the first address was used, so opened again the page
  // says so and how to get a new one; the installed brisel started again
  // prints a new address, which the run's own terminal shows too, as it
  // does the one the tray's "Open Brisel" makes. Each opens the window.
  const std::string installed = root + "/Program Files/Brisel/brisel";
  EXPECT_NE(out.find("  BRISEL_SIM_ROOT='" + root + "' '" + installed + "'\n"), std::string::npos) << out;
  auto windowLines = [&] {
    std::vector<std::string> found;
    for (const std::string& l : Lines(ReadFile(outFile).value_or("")))
      if (l.starts_with("Brisel's window: ")) found.push_back(l);
    return found;
  };
  if (BrowserInstalled()) {
    const Json used = RunPageScript("usedaddress.mjs", run.LaunchURL());
    ASSERT_FALSE(used.contains("error")) << used["error"];
    for (const char* opened : {"used", "missing"}) {
      EXPECT_EQ(used[opened]["title"], "This address was used already") << used;
      EXPECT_NE(used[opened]["text"].get<std::string>().find("run brisel again, or choose “Open Brisel”"), std::string::npos)
          << used;
    }
    EXPECT_TRUE(std::filesystem::exists(kShots + "/used-address-900-dark.png"));
  }
  // (Under `timeout`, so a start that never ends fails here rather than at
  // the test's limit.)
  const auto again = svc::testing::RunProgram({"timeout", "-s", "KILL", "120", installed}, root);
  EXPECT_EQ(again.Code, 0) << again.Err;
  ASSERT_TRUE(again.Out.starts_with("Brisel's window: http://127.0.0.1:")) << again.Out << again.Err;
  const std::string line = again.Out.substr(0, again.Out.find('\n'));
  EXPECT_TRUE(Eventually([&] { return windowLines().back() == line; })) << ReadFile(outFile).value_or("");
  const std::string address = line.substr(std::string("Brisel's window: ").size());
  const std::string origin = address.substr(0, address.find("/#launch="));
  EXPECT_NE(RunningUI::Trade(origin, address.substr(address.find("#launch=") + 8)).find("\"token\""), std::string::npos)
      << "the new address opens the window";
  const size_t printed = windowLines().size();
  setenv("BRISEL_SIM_ROOT", root.c_str(), 1);
  EXPECT_TRUE(platform::script::ChooseTrayItem("Open Brisel", Second * 30));
  unsetenv("BRISEL_SIM_ROOT");
  EXPECT_TRUE(Eventually([&] { return windowLines().size() == printed + 1; })) << ReadFile(outFile).value_or("");

  Part("a second run of the checkout");
  // A second run of the same checkout (on a machine of its own) keeps its
  // window's log apart, and says so.
  {
    const std::string secondOut = tmp.Path("second-run.out");
    RunningUI second({"setsid", "bash", clone + "/scripts/run"}, "", secondOut,
                     {std::string("BRISEL_BUILD_DIR=") + BRISEL_BINARY_DIR, leftovers.mark,
                      "BRISEL_SIM_ROOT=" + tmp.Path("second-sim")});
    std::string said;
    EXPECT_TRUE(Eventually([&] {
      said = ReadFile(secondOut).value_or("");
      return said.find("this run's is build/brisel-ui-" + std::to_string(second.Pid()) + ".stderr.") != std::string::npos;
    })) << said;
    EXPECT_TRUE(said.starts_with("Another run of this checkout (process " + std::to_string(run.Pid()) + ")")) << said;
    kill(-second.Pid(), SIGINT);
    EXPECT_TRUE(second.WaitFor(120)) << "the second run did not end on Ctrl+C:\n"
                                     << ReadFile(secondOut).value_or("") << WhatIsLeft(leftovers.mark, clone + "/build");
  }

  Part("the engine restarted");
  // "Restart the engine now": the engine beside the interface is found and
  // run elevated, and the service comes back as another process.
  const Json before = run.Call("Service")["pid"];
  const Json restarted = run.Call("RestartEngine", Json{{"password", ""}});
  EXPECT_EQ(restarted["ok"], true) << restarted << "\nthe engine's log:\n"
                                   << ReadFile(root + "/ProgramData/Brisel/brisel.log").value_or("none");
  EXPECT_TRUE(Eventually([&] {
    const Json s = run.Call("Service");
    return s["running"] == true && s["pid"] != before;
  }, 60)) << run.Call("Service");

  Part("Ctrl+C");
  // Ctrl+C.
  ASSERT_EQ(kill(-run.Pid(), SIGINT), 0);
  const std::optional<int> status = run.WaitFor(120);
  ASSERT_TRUE(status) << "the run did not end on Ctrl+C:\n"
                      << ReadFile(outFile).value_or("") << WhatIsLeft(leftovers.mark, clone + "/build");
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_NE(ReadFile(outFile).value_or("").find("Removed service \"Brisel\""), std::string::npos)
      << ReadFile(outFile).value_or("");
  setenv("BRISEL_SIM_ROOT", root.c_str(), 1);
  winsvc::ServiceStatus s;
  ASSERT_TRUE(winsvc::QueryNamed(winsvc::kServiceName, &s));
  EXPECT_FALSE(s.Installed) << s.State;
  auto adapters = platform::script::Adapters();
  ASSERT_TRUE(adapters);
  for (const auto& a : *adapters) {
    EXPECT_TRUE(a.static_v4.empty() && a.static_v6.empty()) << a.name << " still points at " << JoinStrings(a.static_v4, ",");
  }
  unsetenv("BRISEL_SIM_ROOT");
  EXPECT_TRUE(Eventually([&] { return ProcessesWith(leftovers.mark).empty(); }))
      << JoinStrings(ProcessesWith(leftovers.mark), "\n");
}

// Fault mended: Ctrl+C removed the service and handed DNS back, but every
// change the engine made that outlives it stayed: the browser policies
// (private windows off, the proxy pinned, an administrator's Edge
// InPrivateModeAvailability 2 left at 1 and Chrome's REG_SZ "1" left a
// REG_DWORD), the forced extensions, the program and folder blocks. The
// run's clean-up gives them back from their records, as the installer's
// removal would. The script runs from a copy of scripts/ (its logs stay
// there), on a machine of the test's own.
TEST(RunScript, CtrlCLeavesTheMachineAsTheRunFoundIt) {
  if (!platform::IsElevated()) GTEST_SKIP() << "the service manager needs an elevated process";
  testsupport::TempDir tmp("runscript-giveback");
  const std::string tree = tmp.Path("tree"), root = tmp.Path("sim");
  std::filesystem::create_directories(tree + "/scripts");
  std::filesystem::create_directories(root);
  std::filesystem::copy_file(std::string(BRISEL_SOURCE_DIR) + "/scripts/run", tree + "/scripts/run");
  auto svc = [&](std::vector<std::string> args) {
    args.insert(args.begin(), std::string(BRISEL_BINARY_DIR) + "/cmd/brisel-svc/brisel-svc");
    return svc::testing::RunProgram(std::move(args), root);
  };
  const std::string edge = "SOFTWARE\\Policies\\Microsoft\\Edge", chrome = "SOFTWARE\\Policies\\Google\\Chrome";
  struct Own {
    std::string key, name;
    platform::RegValue value;
  };
  const Own own[] = {
      {edge, "InPrivateModeAvailability", platform::RegValue::Dword(2)},
      {chrome, "IncognitoModeAvailability", platform::RegValue::Sz("1")},
  };
  auto get = [](const std::string& key, const std::string& name) -> std::optional<platform::RegValue> {
    auto k = platform::OpenKey(platform::RegRoot::kLocalMachine, key, platform::key_access::kQueryValue);
    if (!k) return std::nullopt;
    auto v = k->QueryValue(name);
    if (!v) return std::nullopt;
    return *v;
  };
  const std::string games = root + "/Games";
  setenv("BRISEL_SIM_ROOT", root.c_str(), 1);
  for (const Own& o : own) {
    auto k = platform::CreateKey(platform::RegRoot::kLocalMachine, o.key,
                                 platform::key_access::kQueryValue | platform::key_access::kSetValue);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->SetValue(o.name, o.value));
  }
  unsetenv("BRISEL_SIM_ROOT");
  std::filesystem::create_directories(games);
  ASSERT_EQ(chmod(games.c_str(), 0755), 0);
  // The person's choices, made before the run: every browser policy, an
  // extension (in the settings, as the window saves it), a program and a
  // folder.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-save-config"}, {"-block-app", "game.exe"}, {"-block-path", "C:\\Games"}}) {
    auto r = svc(args);
    ASSERT_EQ(r.Code, 0) << args[0] << ": " << r.Err << r.Out;
  }
  const std::string settings = root + "/ProgramData/Brisel/settings.json";
  auto text = ReadFile(settings);
  ASSERT_TRUE(text) << settings;
  auto j = Json::parse(*text);
  for (const char* b : {"lock_doh", "block_incognito", "lock_proxy", "block_proxy_extensions"}) j["browsers"][b] = true;
  j["extensions"]["rules"] = Json::array({Json{{"id", "quellet"}}});
  ASSERT_TRUE(WriteFileAtomic(settings, j.dump(2)));

  const EndLeftovers leftovers{"BRISEL_RUN_TEST=" + tmp.Dir()};
  const std::string outFile = tmp.Path("run.out");
  RunningUI run({"setsid", "bash", tree + "/scripts/run", "-port", std::to_string(dnstest::FreePort())}, root,
                outFile, {std::string("BRISEL_BUILD_DIR=") + BRISEL_BINARY_DIR, leftovers.mark});
  ASSERT_TRUE(Eventually([&] {
    return RunHasStarted(ReadFile(outFile).value_or(""));
  }, 150)) << ReadFile(outFile).value_or("") << run.Err();
  // The engine has put every one of them in place.
  ASSERT_TRUE(Eventually([&] {
    setenv("BRISEL_SIM_ROOT", root.c_str(), 1);
    const bool applied = get(edge, "InPrivateModeAvailability") == platform::RegValue::Dword(1) &&
                         get(chrome, "ProxySettings").has_value() &&
                         get(chrome + "\\ExtensionInstallForcelist", "1").has_value();
    unsetenv("BRISEL_SIM_ROOT");
    return applied && svc({"-show-apps"}).Out.find("game.exe    -        blocked  Brisel") != std::string::npos;
  }, 60)) << svc({"-show-apps"}).Out << svc({"-show-doh"}).Out;

  ASSERT_EQ(kill(-run.Pid(), SIGINT), 0);
  ASSERT_TRUE(run.WaitFor(120)) << "the run did not end on Ctrl+C:\n"
                                << ReadFile(outFile).value_or("") << WhatIsLeft(leftovers.mark, tree + "/build");
  const std::string out = ReadFile(outFile).value_or("");
  EXPECT_NE(out.find("Removed service \"Brisel\""), std::string::npos) << out;
  EXPECT_NE(out.find("Gave back the browser policies, extensions, program and folder blocks and the web filter's "
                     "routes."),
            std::string::npos)
      << out << ReadFile(tree + "/build/brisel-cleanup.log").value_or("");
  setenv("BRISEL_SIM_ROOT", root.c_str(), 1);
  for (const Own& o : own) EXPECT_EQ(get(o.key, o.name), o.value) << o.name;
  EXPECT_FALSE(get(chrome, "ProxySettings")) << "the proxy is no longer pinned";
  EXPECT_FALSE(get(chrome, "DnsOverHttpsMode"));
  EXPECT_FALSE(platform::OpenKey(platform::RegRoot::kLocalMachine, chrome + "\\ExtensionInstallForcelist",
                                 platform::key_access::kQueryValue))
      << "the forced extension is gone";
  unsetenv("BRISEL_SIM_ROOT");
  auto apps = svc({"-show-apps"});
  EXPECT_NE(apps.Out.find("Nothing is blocked."), std::string::npos) << apps.Out;
  auto doh = svc({"-show-doh"});
  EXPECT_NE(doh.Out.find("snapshot: none"), std::string::npos) << doh.Out;
  struct stat st {};
  ASSERT_EQ(stat(games.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder block is lifted";
  EXPECT_TRUE(Eventually([&] { return ProcessesWith(leftovers.mark).empty(); }))
      << JoinStrings(ProcessesWith(leftovers.mark), "\n");
}

// Fault mended: the engine's commands catch Ctrl+C and end normally, and
// bash, with no trap set yet, went on when the command it waited for had
// not died of the signal. A Ctrl+C that came while the first `-service
// status` was ending (its `grep -q` done already) was lost: the run
// installed and started everything and never ended. Stand-ins for the
// programs hold that moment open: the status command has answered, closed
// its output and waits for the signal, catches it and exits 0, as the
// engine's commands do.
TEST(RunScript, ACtrlCWhileAnEngineCommandEndsEndsTheRun) {
  testsupport::TempDir tmp("runscript-early");
  const std::string tree = tmp.Path("tree"), build = tmp.Path("build"), log = tmp.Path("commands.log");
  std::filesystem::create_directories(tree + "/scripts");
  std::filesystem::copy_file(std::string(BRISEL_SOURCE_DIR) + "/scripts/run", tree + "/scripts/run");
  const std::string svc =
      "#!/bin/bash\n"
      "echo \"$*\" >>'" + log + "'\n"
      "[ \"$*\" = '-service status' ] || exit 0\n"
      "echo 'installed  false'\n"
      "[ -e '" + tmp.Path("held") + "' ] && exit 0\n"
      "trap 'echo caught >>\"" + log + "\"; exit 0' INT\n"
      "exec 1>&-\n"
      "touch '" + tmp.Path("held") + "'\n"
      "while :; do sleep 0.05; done\n";
  const std::string quiet = "#!/bin/bash\nexit 0\n";
  for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
           {"cmd/brisel-svc/brisel-svc", svc}, {"cmd/brisel/brisel", quiet}, {"internal/platform/brisel-sim", quiet}}) {
    std::filesystem::create_directories(std::filesystem::path(build + "/" + path).parent_path());
    ASSERT_TRUE(WriteFileAtomic(build + "/" + path, text));
    ASSERT_EQ(chmod((build + "/" + path).c_str(), 0755), 0);
  }
  RunningUI run({"setsid", "bash", tree + "/scripts/run", "-port", "5399"}, tmp.Path("sim"), tmp.Path("run.out"),
                {"BRISEL_BUILD_DIR=" + build});
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(tmp.Path("held")); }, 60))
      << ReadFile(tmp.Path("run.out")).value_or("") << run.Err();
  ASSERT_EQ(kill(-run.Pid(), SIGINT), 0);
  const std::optional<int> status = run.WaitFor(60);
  ASSERT_TRUE(status) << "the run went on after Ctrl+C:\n" << ReadFile(log).value_or("");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 130) << *status;
  const std::string commands = ReadFile(log).value_or("");
  EXPECT_NE(commands.find("caught"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("-service install"), std::string::npos) << commands;
}

// A run of scripts/run on a terminal of its own (script(1) gives it one):
// what the terminal shows goes to `out`, and what is written to Type()
// is typed at it.
class RunOnATerminal {
 public:
  RunOnATerminal(const std::string& command, const std::string& root, const std::string& out,
                 const std::vector<std::string>& env) {
    std::vector<std::string> all = svc::testing::EnvWith(root);
    all.insert(all.end(), env.begin(), env.end());
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> argv = {"script", "-qfec", command, "/dev/null"};
    auto args = svc::testing::CStrings(argv);
    auto envp = svc::testing::CStrings(all);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    typing_ = in[1];
  }
  ~RunOnATerminal() {
    if (typing_ >= 0) close(typing_);
    if (pid_ > 0 && !WaitFor(0)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Type(const std::string& text) { (void)!write(typing_, text.data(), text.size()); }
  std::optional<int> WaitFor(int seconds) {
    std::optional<int> status;
    Eventually([&] {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
      status = st;
      return true;
    }, seconds);
    return status;
  }

 private:
  pid_t pid_ = -1;
  int typing_ = -1;
};

// Faults mended: once a settings password was set, ending the run left the
// blocks: each hand-back command printed "Settings password:" into the
// clean-up log and waited on the terminal, which showed nothing past
// "Removed service", and a second run on the same machine removed the
// first run's live service. Now the second run leaves that machine alone
// and says how to use another; the window's addresses are written where
// only this account reads them; and Ctrl+C asks for the password once, on
// the terminal, gives every block back and ends.
TEST(RunScript, UnderASettingsPasswordTheRunEndsAskingOnceAndASecondRunLeavesItsMachineAlone) {
  if (!platform::IsElevated()) GTEST_SKIP() << "the service manager needs an elevated process";
  testsupport::TempDir tmp("runscript-password");
  const std::string tree = tmp.Path("tree"), root = tmp.Path("sim"), games = root + "/Games";
  std::filesystem::create_directories(tree + "/scripts");
  std::filesystem::create_directories(games);
  ASSERT_EQ(chmod(games.c_str(), 0755), 0);
  std::filesystem::copy_file(std::string(BRISEL_SOURCE_DIR) + "/scripts/run", tree + "/scripts/run");
  auto svc = [&](std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), std::string(BRISEL_BINARY_DIR) + "/cmd/brisel-svc/brisel-svc");
    return svc::testing::RunProgram(std::move(args), root, input);
  };
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-save-config"}, {"-block-app", "game.exe"}, {"-block-path", "C:\\Games"}}) {
    auto r = svc(args);
    ASSERT_EQ(r.Code, 0) << args[0] << ": " << r.Err << r.Out;
  }
  auto set = svc({"-set-password"}, "correct horse\ncorrect horse\n");
  ASSERT_EQ(set.Code, 0) << set.Err << set.Out;

  const EndLeftovers leftovers{"BRISEL_RUN_TEST=" + tmp.Dir()};
  const std::string outFile = tmp.Path("run.out");
  const std::vector<std::string> env = {std::string("BRISEL_BUILD_DIR=") + BRISEL_BINARY_DIR, leftovers.mark};
  RunOnATerminal run("bash '" + tree + "/scripts/run' -port " + std::to_string(dnstest::FreePort()), root, outFile, env);
  ASSERT_TRUE(Eventually([&] { return RunHasStarted(ReadFile(outFile).value_or("")); }, 150))
      << ReadFile(outFile).value_or("");
  struct stat st {};
  ASSERT_TRUE(Eventually([&] { return stat(games.c_str(), &st) == 0 && (st.st_mode & 0777) == 0; }, 60))
      << "the folder block is in force";
  for (const char* log : {"brisel-ui.stdout", "brisel-ui.stderr"}) {
    ASSERT_EQ(stat((tree + "/build/" + log).c_str(), &st), 0) << log;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << log << " holds the window's addresses";
  }
  const std::string first(TrimSpace(ReadFile(root + "/brisel-run.pid").value_or("")));
  ASSERT_FALSE(first.empty());

  // A second run on the same machine leaves it alone and says how to use
  // another; the first run's service runs on.
  auto second = svc::testing::RunProgram(
      {"env", std::string("BRISEL_BUILD_DIR=") + BRISEL_BINARY_DIR, "bash", tree + "/scripts/run"}, root);
  EXPECT_EQ(second.Code, 1);
  EXPECT_EQ(second.Out, "");
  EXPECT_EQ(second.Err, "run: another run (process " + first + ") is using the machine " + root +
                            ", so this one leaves it alone; to run beside it, give this run a machine of its own, such "
                            "as BRISEL_SIM_ROOT=" + tree + "/build/sim2 ./scripts/run\n");
  setenv("BRISEL_SIM_ROOT", root.c_str(), 1);
  winsvc::ServiceStatus s;
  EXPECT_TRUE(winsvc::QueryNamed(winsvc::kServiceName, &s) && s.Installed && s.State == "running") << s.State;
  unsetenv("BRISEL_SIM_ROOT");

  // Ctrl+C: the password is asked once, on the terminal; typed, every
  // block is given back and the run ends.
  ASSERT_EQ(kill(static_cast<pid_t>(std::stol(first)), SIGINT), 0);
  const std::string asked = "Giving back the blocks needs it once more. Settings password: ";
  ASSERT_TRUE(Eventually([&] { return ReadFile(outFile).value_or("").find(asked) != std::string::npos; }, 120))
      << ReadFile(outFile).value_or("") << ReadFile(tree + "/build/brisel-cleanup.log").value_or("");
  run.Type("correct horse\n");
  ASSERT_TRUE(run.WaitFor(120)) << "the run did not end:\n"
                                << ReadFile(outFile).value_or("") << WhatIsLeft(leftovers.mark, tree + "/build");
  const std::string out = ReadFile(outFile).value_or("");
  EXPECT_EQ(out.find(asked), out.rfind(asked)) << "asked once:\n" << out;
  EXPECT_EQ(out.find("correct horse"), std::string::npos) << "the answer is not shown";
  EXPECT_NE(out.find("Gave back the browser policies, extensions, program and folder blocks and the web filter's "
                     "routes."),
            std::string::npos)
      << out << ReadFile(tree + "/build/brisel-cleanup.log").value_or("");
  ASSERT_EQ(stat(games.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder block is lifted";
  EXPECT_NE(svc({"-show-apps"}).Out.find("Nothing is blocked."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(root + "/brisel-run.pid")) << "the machine is free for the next run";
  EXPECT_TRUE(Eventually([&] { return ProcessesWith(leftovers.mark).empty(); }))
      << JoinStrings(ProcessesWith(leftovers.mark), "\n");
}

// Fault mended: the first build printed nothing after "Building Brisel..."
// for about 20 minutes. How far the build is goes to the terminal as it
// goes, and a failed build shows its last lines. A stand-in build prints
// ninja's numbered steps and fails.
TEST(RunScript, TheBuildSaysHowFarItIs) {
  testsupport::TempDir tmp("runscript-build");
  const std::string tree = tmp.Path("tree");
  std::filesystem::create_directories(tree + "/scripts");
  std::filesystem::copy_file(std::string(BRISEL_SOURCE_DIR) + "/scripts/run", tree + "/scripts/run");
  ASSERT_TRUE(WriteFileAtomic(tree + "/scripts/deps", "#!/bin/bash\nexit 0\n"));
  ASSERT_TRUE(WriteFileAtomic(tree + "/scripts/build",
                              "#!/bin/bash\nfor i in 1 2 3 4; do echo \"[$i/4] Building CXX object x$i.o\"; done\n"
                              "echo 'FAILED: x4.o'\necho 'x4.cpp:1: error: no'\nexit 1\n"));
  for (const char* f : {"/scripts/deps", "/scripts/build"}) ASSERT_EQ(chmod((tree + f).c_str(), 0755), 0);
  auto run = svc::testing::RunProgram({"bash", tree + "/scripts/run"}, tmp.Path("sim"));
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Out,
            "Building Brisel (the first build takes a while)...\n  built 1 of 4 steps\n  built 2 of 4 steps\n"
            "  built 3 of 4 steps\n  built 4 of 4 steps\n");
  EXPECT_NE(run.Err.find("run: the build failed; its last lines follow, and all of it is in build/brisel-build.log:\n"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("x4.cpp:1: error: no\n"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace brisel::ui
