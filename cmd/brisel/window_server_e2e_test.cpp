// The built brisel's window server tried as another local account and a
// hostile program would try it: the browser's command line holds neither
// the token nor a launch code (the address goes to it through its DevTools
// pipes), and the code is no use to another account; its descriptors are
// only the pipes handed to it, and root's window starts too; a flood of idle
// connections, deeply nested arguments or large bodies without a token
// neither stop nor swell the interface; and another account that takes
// the single-instance folder first does not stop it from starting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/brisel-svc/svc_test_util.h"
#include "cmd/brisel/instance.h"
#include "cmd/brisel/running_ui.h"
#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/interface_window.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/children.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {
namespace {

const std::string kBrisel = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel";
constexpr uid_t kOther = 65534;

// A connection to 127.0.0.1:port; -1 when it failed.
int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

uint16_t PortOf(const std::string& origin) { return static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))); }

// Sends a request from a child running as another account; the answer's
// status line start ("" when none came).
std::string AsAnotherAccount(uint16_t port, const std::string& request) {
  return testsupport::AskAsAccount(kOther, port, request, 12);
}

std::string Post(const std::string& origin, const std::string& path, const std::string& token, const std::string& body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nX-Brisel-Token: {}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      path, origin.substr(7), origin, token, body.size(), body);
}

// The resident memory of a process in KiB.
long RssKiB(pid_t pid) {
  auto status = ReadFile(fmt::format("/proc/{}/status", pid));
  const size_t at = status ? status->find("VmRSS:") : std::string::npos;
  return at == std::string::npos ? -1 : std::stol(status->substr(at + 6));
}

class WindowServerE2E : public testsupport::TempDirTest {
 protected:
  std::string Token(const RunningUI& ui) { return ui.URL().substr(ui.URL().find("#token=") + 7); }
  platform::ScopedMachine machine_;
};

// Fault mended: the launch code the window was opened with stood on
// chromium's command line, which every account can read. Chromium starts
// blank and is sent to the address through its DevTools pipes, which are
// the program's and the window's alone; the code is no use to another
// account, and the token is never handed out.
TEST_F(WindowServerE2E, TheBrowsersCommandLineHoldsNoCode) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root to become";
  const std::string bin = Path("bin"), record = Path("chromium");
  std::filesystem::create_directories(bin);
  ASSERT_TRUE(WriteFileAtomic(bin + "/chromium", PipeChromium(record)));
  chmod((bin + "/chromium").c_str(), 0755);
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"),
               {"DISPLAY=:99", "PATH=" + bin + ":" + std::string(std::getenv("PATH"))});
  ASSERT_TRUE(ui.Started()) << ui.Err();
  ASSERT_TRUE(testsupport::Eventually([&] { return FileExists(record + ".url"); })) << ui.Err();
  const std::string args = ReadFile(record + ".args").value_or(""), url = ReadFile(record + ".url").value_or("");
  const std::string token = Token(ui), origin = ui.Origin();
  for (const std::string& secret : {token, std::string("token"), std::string("launch"), origin})
    EXPECT_EQ(args.find(secret), std::string::npos) << secret << " in " << args;
  ASSERT_TRUE(url.starts_with(origin + "/#launch=")) << url;
  const std::string code = url.substr(url.find("#launch=") + 8, 32);

  // Another account can use neither the code nor the token.
  EXPECT_EQ(AsAnotherAccount(PortOf(origin), Post(origin, "/api/launch", "", CompactJSON(Json{{"code", code}}))),
            "HTTP/1.1 403");
  EXPECT_EQ(AsAnotherAccount(PortOf(origin), Post(origin, "/api/call", token, R"({"method":"Version"})")),
            "HTTP/1.1 403");
  // The browser's page trades it once; then it is worthless.
  EXPECT_EQ(RunningUI::Trade(origin, code), CompactJSON(Json{{"token", token}}));
  EXPECT_EQ(RunningUI::Trade(origin, code).find(token), std::string::npos);
  EXPECT_EQ(ui.Call("Version"), "1.0.1");
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

// The page's install of a version when no release is known, through the
// built interface: the answer says there is nothing to install, not that a
// newer version was announced since.
TEST_F(WindowServerE2E, InstallingWithNoReleaseKnownSaysThereIsNothingToInstall) {
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const Json r = ui.Call("InstallUpdate", Json{{"version", "9.9.9"}, {"password", ""}});
  EXPECT_EQ(r.value("error", ""), "No new version of Brisel is known, so there is nothing to install.") << r;
  EXPECT_FALSE(r.value("installed", true)) << r;
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

// The app window goes with the program that serves its page: quitting
// while the window is open, and a thread waits for it, closes the window
// and exits cleanly, leaving neither the window nor the thread behind.
TEST_F(WindowServerE2E, QuittingClosesTheAppWindowItWaitsFor) {
  // A stand-in chromium that stays open until it is closed.
  const std::string bin = Path("bin"), pidFile = Path("chromium.pid");
  std::filesystem::create_directories(bin);
  ASSERT_TRUE(WriteFileAtomic(bin + "/chromium", "#!/bin/sh\necho $$ > " + pidFile + ".new && mv " + pidFile +
                                                     ".new " + pidFile + "\nexec sleep 600\n"));
  chmod((bin + "/chromium").c_str(), 0755);
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"),
               {"DISPLAY=:99", "PATH=" + bin + ":" + std::string(std::getenv("PATH"))});
  ASSERT_TRUE(ui.Started()) << ui.Err();
  ASSERT_TRUE(testsupport::Eventually([&] { return FileExists(pidFile); })) << ui.Err();
  const pid_t window = static_cast<pid_t>(std::stol(ReadFile(pidFile).value_or("0")));
  ASSERT_GT(window, 0);
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
  const bool left = kill(window, 0) == 0;
  EXPECT_FALSE(left) << "the app window outlived the interface";
  if (left) kill(window, SIGKILL);
}

// Fault mended: the window's listening and accepted sockets were opened
// without close-on-exec, so chromium held the window's port. A window
// started with a connection to the page open gets only its standard
// streams and the two DevTools pipes the program hands it on purpose; a
// stand-in chromium writes down every descriptor it was given.
TEST_F(WindowServerE2E, TheWindowGetsNoDescriptorButItsPipes) {
  // A stand-in chromium that stays open as itself (its shell's own
  // descriptors close on the exec), writing down its process number.
  const std::string bin = Path("bin"), seen = Path("pids");
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(seen);
  ASSERT_TRUE(WriteFileAtomic(bin + "/chromium", "#!/bin/sh\ntouch " + seen + "/$$\nexec sleep 600\n"));
  chmod((bin + "/chromium").c_str(), 0755);
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"),
               {"DISPLAY=:99", "PATH=" + bin + ":" + std::string(std::getenv("PATH"))});
  ASSERT_TRUE(ui.Started()) << ui.Err();
  auto windows = [&] {
    std::vector<pid_t> found;
    for (const auto& f : std::filesystem::directory_iterator(seen))
      found.push_back(static_cast<pid_t>(std::stol(f.path().filename().string())));
    return found;
  };
  ASSERT_TRUE(testsupport::Eventually([&] { return windows().size() == 1; })) << ui.Err();
  // A connection the window server has accepted, open while a second start
  // opens the window again.
  const int held = Connect(PortOf(ui.Origin()));
  ASSERT_GE(held, 0);
  EXPECT_EQ(ui.Call("Version"), "1.0.1");
  auto again = svc::testing::RunProgram({kBrisel}, machine_.Root());
  EXPECT_EQ(again.Code, 0) << again.Err;
  ASSERT_TRUE(testsupport::Eventually([&] { return windows().size() == 2; })) << ui.Err();
  for (const pid_t w : windows()) {
    SCOPED_TRACE(w);
    // Read once the exec is done: the process is sleep itself.
    ASSERT_TRUE(testsupport::Eventually([&] {
      return TrimSpace(ReadFile(fmt::format("/proc/{}/comm", w)).value_or("")) == "sleep";
    }));
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", w), ec)) {
      const int fd = std::stoi(f.path().filename().string());
      const std::string target = std::filesystem::read_symlink(f.path(), ec).string();
      if (fd <= 2) continue;
      EXPECT_TRUE(fd <= 4 && target.starts_with("pipe:")) << fd << " " << target;
    }
    EXPECT_FALSE(ec) << ec.message();
  }
  close(held);
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

// The window's address reaches a real chromium through its DevTools pipes
// and its page opens there: the program's second start finds the page
// showing. A wrapper runs Debian's chromium headless (there is no display
// here) with the command line the program gave it, which holds no address.
TEST_F(WindowServerE2E, ARealChromiumIsSentToThePageThroughItsPipes) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  // As root the window runs without chromium's sandbox, which a container
  // may not give another account's chromium.
  if (geteuid() != 0) GTEST_SKIP() << "chromium's sandbox may be out of reach here";
  const std::string bin = Path("bin"), seen = Path("chromium.args");
  std::filesystem::create_directories(bin);
  ASSERT_TRUE(WriteFileAtomic(bin + "/chromium", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + seen +
                                                     "\nexec /usr/bin/chromium --headless=new \"$@\"\n"));
  chmod((bin + "/chromium").c_str(), 0755);
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"),
               {"DISPLAY=:99", "PATH=" + bin + ":" + std::string(std::getenv("PATH"))});
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::string answer;
  EXPECT_TRUE(testsupport::Eventually([&] {
    answer = svc::testing::RunProgram({kBrisel}, machine_.Root()).Out;
    return answer.starts_with("Brisel's window is open already, at " + ui.Origin());
  }, 60)) << answer << ui.Err();
  const std::string args = ReadFile(seen).value_or("");
  EXPECT_EQ(args.find("launch"), std::string::npos) << args;
  EXPECT_EQ(args.find(ui.Origin()), std::string::npos) << args;
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

// Fault mended: as root the window never opened, as chromium refuses to
// start as root with its sandbox on, and nothing said why. As root it is
// started without the sandbox, and held to this computer's own pages: no
// name resolves for it and it asks no proxy.
TEST_F(WindowServerE2E, AsRootTheWindowOpensHeldToThisComputer) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's window needs this";
  const std::string bin = Path("bin"), seen = Path("chromium.args");
  std::filesystem::create_directories(bin);
  ASSERT_TRUE(WriteFileAtomic(bin + "/chromium", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + seen + "\n"));
  chmod((bin + "/chromium").c_str(), 0755);
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"),
               {"DISPLAY=:99", "PATH=" + bin + ":" + std::string(std::getenv("PATH"))});
  ASSERT_TRUE(ui.Started()) << ui.Err();
  ASSERT_TRUE(testsupport::Eventually([&] { return FileExists(seen); })) << ui.Err();
  const std::vector<std::string> args = Split(ReadFile(seen).value_or(""), "\n");
  for (const char* flag :
       {"--no-sandbox", "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"})
    EXPECT_NE(std::ranges::find(args, flag), args.end()) << flag;
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

TEST_F(WindowServerE2E, ManyIdleConnectionsLeaveThePageAnswered) {
  // The interface gets few descriptors, and far more connections than that
  // sit idle at its port, as another account's program could hold them.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  few.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"));
  rlimit many = before;
  many.rlim_cur = std::min<rlim_t>(before.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &many), 0);
  ASSERT_TRUE(ui.Started()) << ui.Err();
  std::vector<int> idle;
  for (int i = 0; i < 400; i++) {
    const int fd = Connect(PortOf(ui.Origin()));
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_GT(idle.size(), 300u);
  EXPECT_EQ(ui.Call("Version"), "1.0.1") << ui.Err();
  for (int fd : idle) close(fd);
  EXPECT_EQ(ui.Call("Version"), "1.0.1");
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
  setrlimit(RLIMIT_NOFILE, &before);
}

// Holds n idle connections to 127.0.0.1:port from a child running as the
// account uid, until *release is closed; the count it made, read once they
// are all open (0 when the child could not become the account).
struct HeldAs {
  pid_t pid = -1;
  int release = -1;
  int count = 0;
  ~HeldAs() {
    if (release >= 0) close(release);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};
void HoldConnectionsAs(uid_t uid, uint16_t port, int n, HeldAs* held) {
  int ready[2], done[2];
  if (pipe(ready) != 0 || pipe(done) != 0) return;
  held->pid = fork();
  if (held->pid == 0) {
    close(ready[0]);
    close(done[1]);
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
    int made = 0;
    for (int i = 0; i < n; i++) made += Connect(port) >= 0 ? 1 : 0;
    (void)!write(ready[1], &made, sizeof made);
    char b;
    (void)!read(done[0], &b, 1);
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  held->release = done[1];
  if (read(ready[0], &held->count, sizeof held->count) != sizeof held->count) held->count = 0;
  close(ready[0]);
}

// The number of descriptors a process has open.
int OpenDescriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    n++;
  return n;
}

// The window's origin as the interface printed it, before any request.
std::string PrintedOrigin(const std::string& out) {
  std::string origin;
  testsupport::Eventually([&] {
    auto text = ReadFile(out);
    const size_t at = text ? text->find("Brisel's window: ") : std::string::npos;
    const size_t end = at == std::string::npos ? at : text->find("/#launch=", at);
    if (end == std::string::npos) return false;
    origin = text->substr(at + 17, end - at - 17);
    return true;
  });
  return origin;
}

TEST_F(WindowServerE2E, AnotherAccountsIdleConnectionsRunningOutOfDescriptorsStopNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root to become";
  // The interface starts with the usual 1,024 descriptors; then the rest of
  // the program holds all but a few, so another account's 1,100 idle
  // connections run it out of descriptors (EMFILE) well below its
  // connection cap: once the page has made its first call, and before the
  // page's first request, whose launch code trade then waits behind them.
  for (const bool afterFirstCall : {true, false}) {
    SCOPED_TRACE(afterFirstCall ? "after the page's first call" : "before the page's first request");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit usual = before;
    usual.rlim_cur = std::min<rlim_t>(before.rlim_max, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
    const std::string out = Path(afterFirstCall ? "after.out" : "before.out");
    RunningUI ui({kBrisel}, machine_.Root(), out);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    if (afterFirstCall) {
      ASSERT_TRUE(ui.Started()) << ui.Err();
      ASSERT_EQ(ui.Call("Version"), "1.0.1");
    }
    const std::string origin = PrintedOrigin(out);
    ASSERT_FALSE(origin.empty()) << ui.Err();
    rlimit few = usual;
    few.rlim_cur = static_cast<rlim_t>(OpenDescriptors(ui.Pid()) + 48);
    ASSERT_EQ(prlimit(ui.Pid(), RLIMIT_NOFILE, &few, nullptr), 0);

    HeldAs held;
    HoldConnectionsAs(kOther, PortOf(origin), 1100, &held);
    ASSERT_EQ(held.count, 1100) << "the other account could not connect 1,100 times";
    EXPECT_TRUE(testsupport::Eventually([&] {
      return ui.Err().find("could not accept a connection; trying again") != std::string::npos;
    })) << "the descriptors never ran out: " << ui.Err();
    // Behind every one of them, the page is still answered while they are held.
    if (!afterFirstCall) {
      ASSERT_TRUE(ui.Started()) << ui.Err();
    }
    EXPECT_EQ(ui.Call("Version"), "1.0.1") << ui.Err();
    close(held.release);
    held.release = -1;
    EXPECT_EQ(ui.Call("Version"), "1.0.1") << ui.Err();
    EXPECT_EQ(ui.Stop(), 0) << ui.Err();
  }
}

TEST_F(WindowServerE2E, ArgumentsNestedTooDeepAreRefusedAndTheInterfaceLives) {
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  const std::string arrays = std::string(60000, '[') + std::string(60000, ']');
  std::string objects;
  for (int i = 0; i < 60000; i++) objects += R"({"a":)";
  objects += "1" + std::string(60000, '}');
  struct Case {
    std::string name, body;
  };
  const Case cases[] = {
      {"arrays as the arguments' list", R"({"method":"Version","args":[)" + arrays + "]}"},
      {"arrays in a named field", R"({"method":"SaveSettings","args":{"settings":)" + arrays + "}}"},
      {"objects in a named field", R"({"method":"SaveSettings","args":{"settings":)" + objects + "}}"},
      {"objects in a field the settings read",
       R"({"method":"SaveSettings","args":{"settings":{"filtering":)" + objects + "}}}"},
      {"arrays beside the method", R"({"method":"Version","extra":)" + arrays + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(Path("deep.json"), c.body));
    const std::string got = dnstest::RunCommand(
        {"curl", "-s", "--max-time", "60", "--noproxy", "*", "-H", "Origin: " + ui.Origin(), "-H",
         "X-Brisel-Token: " + Token(ui), "-H", "Content-Type: application/json", "--data-binary",
         "@" + Path("deep.json"), ui.Origin() + "/api/call"});
    EXPECT_EQ(got, R"({"error":"a call's arguments may nest at most 64 levels deep"})");
    EXPECT_EQ(ui.Call("Version"), "1.0.1") << "the interface still answers";
  }
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

TEST_F(WindowServerE2E, LargeBodiesWithoutATokenAreRefusedOnTheirHead) {
  RunningUI ui({kBrisel}, machine_.Root(), Path("ui.out"));
  ASSERT_TRUE(ui.Started()) << ui.Err();
  ASSERT_EQ(ui.Call("Version"), "1.0.1");
  const long start = RssKiB(ui.Pid());
  // A hundred connections without a token each send a body of nearly
  // 4 MiB and hold on, all at once.
  constexpr size_t kBody = (4u << 20) - 16;
  const std::string head = fmt::format(
      "POST /api/call HTTP/1.1\r\nHost: {}\r\nOrigin: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      ui.Origin().substr(7), ui.Origin(), kBody + 1);
  const std::string chunk(64 * 1024, '[');
  std::vector<int> held(100, -1);
  std::vector<std::thread> senders;
  for (int& fd : held) {
    senders.emplace_back([&fd, &head, &chunk, port = PortOf(ui.Origin())] {
      fd = Connect(port);
      if (fd < 0) return;
      timeval t{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
      if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
      for (size_t sent = 0; sent < kBody; sent += chunk.size())
        if (send(fd, chunk.data(), std::min(chunk.size(), kBody - sent), MSG_NOSIGNAL) < 0) return;
    });
  }
  for (auto& t : senders) t.join();
  const long grown = RssKiB(ui.Pid()) - start;
  EXPECT_LT(grown, 64 * 1024) << "KiB more after 100 refused bodies, from " << start;
  for (int fd : held)
    if (fd >= 0) close(fd);
  // Refused, and said so, before the body is sent.
  ASSERT_TRUE(WriteFileAtomic(Path("big.json"), std::string(kBody, ' ')));
  EXPECT_EQ(dnstest::RunCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30",
                                 "--noproxy", "*", "-H", "Origin: " + ui.Origin(), "--data-binary",
                                 "@" + Path("big.json"), ui.Origin() + "/api/call"}),
            "403");
  EXPECT_EQ(ui.Call("Version"), "1.0.1");
  EXPECT_EQ(ui.Stop(), 0) << ui.Err();
}

TEST_F(WindowServerE2E, AnotherAccountTakingTheInstanceFolderFirstStopsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root to become";
  const std::string dir = InstanceDirs()[0];
  // The other account makes the folder this account would use, private to
  // itself, and listens there as if it were the interface.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  // The socket's address is made before the fork: the child only makes
  // calls safe there.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = dir + "/s";
  std::copy(s.begin(), s.end(), addr.sun_path);
  const pid_t squatter = fork();
  if (squatter == 0) {
    close(ready[0]);
    close(done[1]);
    if (setgid(kOther) != 0 || setuid(kOther) != 0 || mkdir(dir.c_str(), 0700) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) _exit(4);
    (void)!write(ready[1], "r", 1);
    char b;
    (void)!read(done[0], &b, 1);
    // Anyone who came would wait in the backlog.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    _exit(accept(fd, nullptr, nullptr) >= 0 ? 1 : 0);
  }
  close(ready[1]);
  close(done[0]);
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1) << "the other account could not make " << dir;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      for (const std::string& d : InstanceDirs()) std::filesystem::remove_all(d, ec);
    }
  } cleanup{dir};

  svc::testing::Background first({"-background"}, machine_.Root(), Path("ui.log"), kBrisel);
  ASSERT_TRUE(first.WaitForLog("msg=\"ui started\"")) << first.Log();
  EXPECT_NE(InstanceDir(), dir);
  // A second start finds the first, not the other account's socket.
  auto again = svc::testing::RunProgram({kBrisel, "-view", "apps"}, machine_.Root());
  EXPECT_EQ(again.Code, 0) << again.Err;
  EXPECT_TRUE(testsupport::Eventually([&] {
    auto w = platform::script::InterfaceWindow();
    return w && *w && (*w)->visible;
  })) << first.Log();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << first.Log();
  close(done[1]);
  int status = 0;
  waitpid(squatter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other account's socket was reached: " << status;
}

}  // namespace
}  // namespace brisel::ui
