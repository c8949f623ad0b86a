// The window shell against real curl on 127.0.0.1: who is let in, what a
// call answers, that a slow call holds no other, and the event stream.
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "internal/base/file.h"
#include "internal/dnstest/unbound.h"
#include "internal/testsupport/children.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/uishell/admit.h"
#include "internal/uishell/depth.h"
#include "internal/uishell/shell.h"

namespace brisel::uishell {
namespace {

TEST(Admit, Cases) {
  const Expected want{"127.0.0.1:4000", "http://127.0.0.1:4000", "0123456789abcdef0123456789abcdef"};
  const std::string_view tok = want.token;
  struct Case {
    std::string name;
    Presented got;
    Refusal file, call;
  };
  const Case cases[] = {
      {"the page's own call", {"127.0.0.1:4000", "http://127.0.0.1:4000", "same-origin", tok}, Refusal::kNone,
       Refusal::kNone},
      {"a browser without fetch metadata", {"127.0.0.1:4000", "http://127.0.0.1:4000", std::nullopt, tok},
       Refusal::kNone, Refusal::kNone},
      {"a rebinding name", {"localhost:4000", "http://localhost:4000", "same-origin", tok}, Refusal::kHost,
       Refusal::kHost},
      {"another port", {"127.0.0.1:4001", "http://127.0.0.1:4000", "same-origin", tok}, Refusal::kHost,
       Refusal::kHost},
      {"a foreign page", {"127.0.0.1:4000", "https://evil.example", "cross-site", tok}, Refusal::kOrigin,
       Refusal::kOrigin},
      {"cross-site metadata", {"127.0.0.1:4000", "http://127.0.0.1:4000", "cross-site", tok}, Refusal::kFetchSite,
       Refusal::kFetchSite},
      {"no origin", {"127.0.0.1:4000", std::nullopt, std::nullopt, tok}, Refusal::kNone, Refusal::kOrigin},
      {"the address typed", {"127.0.0.1:4000", std::nullopt, "none", std::nullopt}, Refusal::kNone,
       Refusal::kOrigin},
      {"no token", {"127.0.0.1:4000", "http://127.0.0.1:4000", "same-origin", std::nullopt}, Refusal::kNone,
       Refusal::kToken},
      {"a wrong token", {"127.0.0.1:4000", "http://127.0.0.1:4000", "same-origin", "0123456789abcdef0123456789abcdee"},
       Refusal::kNone, Refusal::kToken},
      {"a short token", {"127.0.0.1:4000", "http://127.0.0.1:4000", "same-origin", "0123"}, Refusal::kNone,
       Refusal::kToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AdmitFile(want, c.got), c.file);
    EXPECT_EQ(AdmitCall(want, c.got), c.call);
  }
  const std::string a = NewToken(), b = NewToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

// A front-end file larger than a socket's buffers, with no two lines
// alike, kept for the program's life as the embedded files are.
const std::string& BigFile() {
  static const std::string big = [] {
    std::string s;
    for (int i = 0; s.size() < (3 << 20); i++) s += fmt::format("line {} of a large file\n", i);
    return s;
  }();
  return big;
}

struct Reply {
  int status = 0;
  std::string head, body;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.methods["Echo"] = [](const Json& args) -> Result<Json> { return args; };
    o.methods["Fail"] = [](const Json&) -> Result<Json> { return Fail(Errorf("it did not work")); };
    o.methods["Count"] = [this](const Json&) -> Result<Json> { return Json(++calls_); };
    o.methods["Slow"] = [this](const Json&) -> Result<Json> {
      released_future_.wait();
      return Json("late");
    };
    o.methods["Number"] = [](const Json& args) -> Result<Json> { return Json(args.at(0).get<int>() + 1); };
    o.methods["Throws"] = [](const Json&) -> Result<Json> { throw 42; };
    o.files = [](std::string_view p) -> std::string_view {
      if (p == "index.html") return "<!doctype html><p>hi</p>";
      if (p == "bridge.js") return "export {}";
      if (p == "big.js") return BigFile();
      if (p == "throws.js") throw std::runtime_error("no such table");
      return {};
    };
    o.window = [this](std::string_view op) {
      if (op == "throw") throw std::logic_error("no window");
      std::lock_guard lock(mu_);
      ops_.emplace_back(op);
    };
    // Maximised after an odd number of toggles.
    o.windowState = [this] {
      std::lock_guard lock(mu_);
      return Json{{"maximised", std::count(ops_.begin(), ops_.end(), "maximise") % 2 == 1}};
    };
    auto s = Shell::Start(std::move(o));
    ASSERT_TRUE(s) << s.error().Message();
    shell_ = std::move(*s);
    host_ = fmt::format("127.0.0.1:{}", shell_->Port());
    auto traded = ParseJSON(Trade(Code()).body);
    ASSERT_TRUE(traded && (*traded)["token"].is_string());
    token_ = (*traded)["token"].get<std::string>();
  }
  // A fresh launch code, as the browser is handed it.
  std::string Code() {
    const std::string url = shell_->PageURL();
    return url.substr(url.find("#launch=") + 8);
  }
  Reply Trade(const std::string& code) {
    return Curl("/api/launch", {"Origin: http://" + host_}, CompactJSON(Json{{"code", code}}));
  }
  void TearDown() override {
    Release();
    shell_->Stop();
  }
  void Release() {
    if (!released_.exchange(true)) release_.set_value();
  }

  // A request through curl; `headers` replace curl's own where named.
  Reply Curl(const std::string& path, std::vector<std::string> headers, const std::string& body = "",
             std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "10", "--noproxy", "*"};
    for (const auto& h : headers) argv.insert(argv.end(), {"-H", h});
    if (!body.empty()) argv.insert(argv.end(), {"--data-binary", body});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://" + host_ + path);
    const std::string out = dnstest::RunCommand(argv);
    Reply r;
    const size_t split = out.find("\r\n\r\n");
    r.head = out.substr(0, split);
    r.body = split == std::string::npos ? "" : out.substr(split + 4);
    if (r.head.starts_with("HTTP/1.1 ")) r.status = std::stoi(r.head.substr(9, 3));
    return r;
  }
  std::vector<std::string> Good() const {
    return {"Origin: http://" + host_, "X-Brisel-Token: " + token_, "Content-Type: application/json"};
  }
  Reply Call(const std::string& body) { return Curl("/api/call", Good(), body); }

  std::unique_ptr<Shell> shell_;
  std::string host_, token_;
  std::atomic<int> calls_{0};
  std::promise<void> release_;
  std::atomic<bool> released_{false};
  std::shared_future<void> released_future_ = release_.get_future().share();
  std::mutex mu_;
  std::vector<std::string> ops_;
};

TEST_F(ShellTest, CallsAnswerWithTheirResultOrError) {
  const std::string url = shell_->PageURL();
  EXPECT_TRUE(url.starts_with("http://" + host_ + "/#launch=")) << url;
  EXPECT_EQ(url.find(token_), std::string::npos) << "the address never holds the token";
  EXPECT_EQ(token_.size(), 32u);

  struct Case {
    std::string name, body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"a result", R"({"method":"Echo","args":[1,"two",{"three":3}]})", 200, R"({"result":[1,"two",{"three":3}]})"},
      {"no arguments", R"({"method":"Echo"})", 200, R"({"result":[]})"},
      {"named arguments", R"({"method":"Echo","args":{"a":1,"b":"two"}})", 200, R"({"result":{"a":1,"b":"two"}})"},
      {"an error", R"({"method":"Fail","args":[]})", 200, R"({"error":"it did not work"})"},
      {"an unknown method", R"({"method":"Nope"})", 200, R"({"error":"there is no method Nope"})"},
      {"not JSON", "{", 200, R"({"error":"a call is a JSON object"})"},
      {"no method", R"({"args":[]})", 200, R"({"error":"a call names its method"})"},
      {"a wrong argument type", R"({"method":"Number","args":["x"]})", 200, ""},
      {"arguments nested too deep", R"({"method":"Echo","args":)" + std::string(65, '[') + std::string(65, ']') + "}",
       200, R"({"error":"a call's arguments may nest at most 64 levels deep"})"},
      {"brackets inside a string", R"({"method":"Echo","args":[")" + std::string(100, '[') + R"("]})", 200,
       R"({"result":[")" + std::string(100, '[') + R"("]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Call(c.body);
    EXPECT_EQ(r.status, c.status) << r.head;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(r.head.find("Access-Control"), std::string::npos) << r.head;
  }
  EXPECT_NE(Call(R"({"method":"Number","args":["x"]})").body.find("the arguments of Number are not right"),
            std::string::npos);
  EXPECT_EQ(Call(R"({"method":"Number","args":[41]})").body, R"({"result":42})");
}

TEST_F(ShellTest, RefusesWhatDoesNotComeFromItsOwnPage) {
  const std::string call = R"({"method":"Count"})";
  struct Case {
    std::string name;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"no token", {"Origin: http://" + host_}},
      {"a wrong token", {"Origin: http://" + host_, "X-Brisel-Token: " + std::string(32, '0')}},
      {"a rebinding name", {"Host: localhost:" + host_.substr(10), "Origin: http://" + host_, "X-Brisel-Token: " + token_}},
      {"a foreign origin", {"Origin: https://evil.example", "X-Brisel-Token: " + token_}},
      {"no origin", {"X-Brisel-Token: " + token_}},
      {"a cross-site fetch", {"Origin: http://" + host_, "X-Brisel-Token: " + token_, "Sec-Fetch-Site: cross-site"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Curl("/api/call", c.headers, call);
    EXPECT_EQ(r.status, 403) << r.head;
    const Reply batch = Curl("/api/calls", c.headers, "[" + call + "," + call + "]");
    EXPECT_EQ(batch.status, 403) << "a batch: " << batch.head;
  }
  EXPECT_EQ(calls_, 0) << "a refused call ran its method";
  EXPECT_EQ(Curl("/", {"Host: localhost:" + host_.substr(10)}).status, 403);
  EXPECT_EQ(Call(call).body, R"({"result":1})");
}

// A file's bytes are sent as they lie in the program: a large one arrives
// whole, with its length, and the connection serves the next request.
TEST_F(ShellTest, ALargeFileArrivesWholeAndTheConnectionGoesOn) {
  // curl asks for both on one connection; the large one comes first.
  const Reply r = Curl("/bridge.js", {}, "", {"http://" + host_ + "/big.js"});
  EXPECT_EQ(r.status, 200) << r.head;
  EXPECT_NE(r.head.find(fmt::format("Content-Length: {}", BigFile().size())), std::string::npos) << r.head;
  ASSERT_GE(r.body.size(), BigFile().size());
  EXPECT_TRUE(r.body.substr(0, BigFile().size()) == BigFile()) << "the large file arrived altered";
  EXPECT_TRUE(r.body.substr(BigFile().size()).starts_with("HTTP/1.1 200 OK")) << "the next request's answer";
  EXPECT_TRUE(r.body.ends_with("\r\n\r\nexport {}")) << r.body.substr(BigFile().size());
}

TEST_F(ShellTest, ServesThePageWithItsPolicy) {
  const Reply page = Curl("/", {});
  EXPECT_EQ(page.status, 200) << page.head;
  EXPECT_EQ(page.body, "<!doctype html><p>hi</p>");
  EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << page.head;
  EXPECT_NE(page.head.find(std::string("Content-Security-Policy: ") + std::string(kContentSecurityPolicy)),
            std::string::npos)
      << page.head;
  EXPECT_EQ(page.head.find("Access-Control"), std::string::npos);
  EXPECT_NE(Curl("/bridge.js", {}).head.find("text/javascript"), std::string::npos);
  EXPECT_EQ(Curl("/missing.js", {}).status, 404);
  EXPECT_EQ(Curl("/../index.html", {}, "", {"--path-as-is"}).status, 404);
  EXPECT_EQ(Curl("/", {}, "x").status, 405) << "a POST to a file";
  EXPECT_EQ(Curl("/api/call", Good(), "", {"-X", "GET"}).status, 405);
}

TEST_F(ShellTest, BodiesAreBoundedOnTheirHead) {
  testsupport::TempDir tmp("uishell");
  const std::string big = tmp.Path("big.json");
  ASSERT_TRUE(WriteFileAtomic(big, std::string((4 << 20) + 1, ' ')));
  struct Case {
    std::string name, path;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"a call past 4 MiB", "/api/call", Good(), 413},
      {"a batch past 4 MiB", "/api/calls", Good(), 413},
      {"a batch without a token", "/api/calls", {"Origin: http://" + host_}, 403},
      {"a call without a token", "/api/call", {"Origin: http://" + host_}, 403},
      {"a launch code trade past 1 KiB", "/api/launch", {"Origin: http://" + host_}, 413},
      {"a file asked for with a body", "/", {}, 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Curl(c.path, c.headers, "@" + big).status, c.status);
  }
  EXPECT_EQ(Call(R"({"method":"Echo","args":[1]})").body, R"({"result":[1]})");
}

// A connection to 127.0.0.1:port that has sent `bytes`; -1 when it failed.
int SendAndHold(uint16_t port, const std::string& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The page's own calls, each admitted with a body of 4 MiB still
// on its way, hold at most 16 MiB in all: one more is told the shell is
// busy, and room comes back as they end.
TEST_F(ShellTest, TheBodiesHeldInAllAreBounded) {
  std::string head = fmt::format("POST /api/call HTTP/1.1\r\nHost: {}\r\n", host_);
  for (const std::string& h : Good()) head += h + "\r\n";
  head += fmt::format("Content-Length: {}\r\n\r\n", 4 << 20);
  const std::string start = head + R"({"method":"Echo","args":[")";
  std::vector<int> held;
  for (int i = 0; i < 4; i++) {
    const int fd = SendAndHold(shell_->Port(), start);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Each admitted body counts from its head; the four fill the 16 MiB.
  EXPECT_TRUE(testsupport::Eventually([&] {
    const Reply r = Call(R"({"method":"Echo","args":[1]})");
    return r.status == 503 && r.body == "busy\n";
  })) << "a fifth body was taken on";
  for (int fd : held) close(fd);
  EXPECT_TRUE(testsupport::Eventually([&] { return Call(R"({"method":"Echo","args":[1]})").status == 200; }));
  EXPECT_EQ(Call(R"({"method":"Echo","args":[2]})").body, R"({"result":[2]})");
}

TEST_F(ShellTest, ASlowCallHoldsNoOther) {
  // The slow call waits until the others are done, which on a loaded
  // machine (each curl a new process) can take longer than curl's usual 10 s.
  auto slow = std::async(std::launch::async,
                         [this] { return Curl("/api/call", Good(), R"({"method":"Slow"})", {"--max-time", "120"}); });
  for (int i = 0; i < 5; i++) EXPECT_EQ(Call(R"({"method":"Echo","args":[1]})").body, R"({"result":[1]})");
  Release();
  EXPECT_EQ(slow.get().body, R"({"result":"late"})");
}

// What has arrived on `fd` so far, added to `got` without waiting.
void ReadSoFar(int fd, std::string& got) {
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.append(buf, static_cast<size_t>(n));
}

// A batch's calls run at once, each answer on its own line the moment it is
// done, in whatever order they finish: the quick ones arrive while the slow
// one still runs, and the connection serves the next request after the
// batch's end.
TEST_F(ShellTest, ABatchStreamsEachAnswerAsItIsDone) {
  const std::string body =
      R"([{"method":"Slow"},{"method":"Echo","args":{"a":1}},{"method":"Fail"},{"method":"Nope"},7])";
  std::string head = fmt::format("POST /api/calls HTTP/1.1\r\nHost: {}\r\n", host_);
  for (const std::string& h : Good()) head += h + "\r\n";
  const int fd = SendAndHold(shell_->Port(), head + fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body);
  ASSERT_GE(fd, 0);
  std::string got;
  const auto has = [&](std::string_view s) { return got.find(s) != std::string::npos; };
  const std::string quick[] = {R"({"i":1,"result":{"a":1}})" "\n", R"({"i":2,"error":"it did not work"})" "\n",
                               R"({"i":3,"error":"there is no method Nope"})" "\n",
                               R"({"i":4,"error":"a call names its method"})" "\n"};
  EXPECT_TRUE(testsupport::Eventually([&] {
    ReadSoFar(fd, got);
    return std::ranges::all_of(quick, has);
  })) << got;
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(has("Content-Type: application/x-ndjson")) << got;
  EXPECT_FALSE(has(R"("i":0)")) << "the slow call answered before it was let go";
  Release();
  EXPECT_TRUE(testsupport::Eventually([&] {
    ReadSoFar(fd, got);
    return got.ends_with("\r\n0\r\n\r\n");
  })) << got;
  EXPECT_TRUE(has(R"({"i":0,"result":"late"})" "\n")) << got;
  // The same connection goes on with a single call.
  const std::string one = R"({"method":"Echo","args":[5]})";
  got.clear();
  const std::string next = "POST /api/call " + head.substr(head.find("HTTP/1.1")) + fmt::format("Content-Length: {}\r\n\r\n", one.size()) + one;
  ASSERT_EQ(send(fd, next.data(), next.size(), MSG_NOSIGNAL), static_cast<ssize_t>(next.size()));
  EXPECT_TRUE(testsupport::Eventually([&] {
    ReadSoFar(fd, got);
    return got.ends_with(R"({"result":[5]})");
  })) << got;
  close(fd);
}

TEST_F(ShellTest, ABatchThatIsNotOneIsRefusedWhole) {
  std::string many = "[";
  for (int i = 0; i < 65; i++) many += std::string(i ? "," : "") + R"({"method":"Count"})";
  many += "]";
  struct Case {
    std::string name, body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"an object", R"({"method":"Count"})", 400, "a batch of calls is a JSON array\n"},
      {"not JSON", "[", 400, "a batch of calls is a JSON array\n"},
      {"more than 64 calls", many, 400, "a batch holds at most 64 calls\n"},
      {"nested too deep", std::string(65, '[') + std::string(65, ']'), 400,
       "a call's arguments may nest at most 64 levels deep\n"},
      {"an empty batch", "[]", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Curl("/api/calls", Good(), c.body);
    EXPECT_EQ(r.status, c.status) << r.head;
    EXPECT_EQ(r.body, c.answer);
  }
  EXPECT_EQ(calls_, 0) << "a refused batch ran a method";
  EXPECT_EQ(Curl("/api/calls", Good(), R"([{"method":"Count"},{"method":"Count"}])").status, 200);
  EXPECT_EQ(calls_, 2);
}

// A fault nobody expected, in a method, a file or a window operation, is
// answered as an error and the shell serves on.
TEST_F(ShellTest, AnUnexpectedFaultIsAnsweredAndTheShellServesOn) {
  EXPECT_EQ(Call(R"({"method":"Throws"})").body, R"({"error":"Throws met an unexpected error"})");
  EXPECT_EQ(Curl("/throws.js", {}).status, 500);
  EXPECT_EQ(Curl("/api/window", Good(), R"({"op":"throw"})").status, 500);
  EXPECT_EQ(Call(R"({"method":"Count"})").body, R"({"result":1})");
  EXPECT_EQ(Curl("/bridge.js", {}).status, 200);
}

// An operation is answered once it has run, so the state asked next is
// the state after it.
TEST_F(ShellTest, WindowStateIsAnsweredAfterTheOperationsBeforeIt) {
  for (bool want : {true, false}) {
    ASSERT_EQ(Curl("/api/window", Good(), R"({"op":"maximise"})").status, 204);
    const Reply r = Curl("/api/window", Good(), R"({"op":"state"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ParseJSON(r.body).value_or(Json()), (Json{{"maximised", want}})) << r.body;
  }
  EXPECT_EQ(Curl("/api/window", {"Origin: http://" + host_}, R"({"op":"state"})").status, 403) << "no token, no state";
}

TEST_F(ShellTest, EventsReachEveryListenerAndWindowOperationsArrive) {
  // curl keeps the stream open and writes what arrives to its output.
  std::vector<std::string> argv = {"curl", "-sS", "-N", "--max-time", "20", "--noproxy", "*", "-X", "POST"};
  for (const auto& h : Good()) argv.insert(argv.end(), {"-H", h});
  argv.push_back("http://" + host_ + "/api/events");
  auto stream = std::async(std::launch::async, [argv] { return dnstest::RunCommand(argv); });
  ASSERT_TRUE(testsupport::Eventually([&] { return shell_->Listeners() == 1; }));
  shell_->Emit("pause", Json{{"minutes", 5}});
  shell_->Emit("focus", nullptr);
  ASSERT_EQ(Curl("/api/window", Good(), R"({"op":"minimise"})").status, 204);
  ASSERT_TRUE(testsupport::Eventually([&] {
    std::lock_guard lock(mu_);
    return ops_ == std::vector<std::string>{"minimise"};
  }));
  shell_->Stop();
  const std::string out = stream.get();
  EXPECT_NE(out.find(R"({"event":"ready","data":null})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"event":"pause","data":{"minutes":5}})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"event":"focus","data":null})"), std::string::npos) << out;
  EXPECT_EQ(Curl("/api/events", {"Origin: http://" + host_}, "{}").status, 0) << "stopped: nothing listens";
}

// A page that hangs up its event stream (its browser closed, or the
// connection reset) is no longer counted as listening, though nothing was
// sent to it since; a page still there stays counted and hears what comes.
TEST_F(ShellTest, APageThatHangsUpIsNoLongerCountedAsListening) {
  std::string req = fmt::format("POST /api/events HTTP/1.1\r\nHost: {}\r\n", host_);
  for (const std::string& h : Good()) req += h + "\r\n";
  req += "Content-Length: 0\r\n\r\n";
  // A stream open and answered with its first line; -1 when it was not.
  auto open = [&](std::string& got) {
    const int fd = SendAndHold(shell_->Port(), req);
    if (fd >= 0 && !testsupport::Eventually([&] {
          ReadSoFar(fd, got);
          return got.find(R"({"event":"ready")") != std::string::npos;
        })) {
      close(fd);
      return -1;
    }
    return fd;
  };
  struct Case {
    const char* name;
    bool reset;  // a reset rather than an orderly close
  };
  for (const Case& c : {Case{"closed", false}, Case{"reset", true}}) {
    std::string stays, leaves;
    const int kept = open(stays), gone = open(leaves);
    ASSERT_GE(kept, 0) << c.name;
    ASSERT_GE(gone, 0) << c.name;
    ASSERT_EQ(shell_->Listeners(), 2) << c.name;
    if (c.reset) {
      const linger l{1, 0};
      setsockopt(gone, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(gone);
    EXPECT_TRUE(testsupport::Eventually([&] { return shell_->Listeners() == 1; })) << c.name << ": still counted";
    shell_->Emit("focus", nullptr);
    EXPECT_TRUE(testsupport::Eventually([&] {
      ReadSoFar(kept, stays);
      return stays.find(R"({"event":"focus","data":null})") != std::string::npos;
    })) << c.name << ": " << stays;
    close(kept);
    EXPECT_TRUE(testsupport::Eventually([&] { return shell_->Listeners() == 0; })) << c.name;
  }
}

// Every answer carries the headers that keep it to this page and out of
// caches: a file, a call, a batch, a refusal, and the event stream, whose
// head is written by hand.
TEST_F(ShellTest, EveryAnswerCarriesTheCommonHeaders) {
  std::string stream;
  {
    std::string req = fmt::format("POST /api/events HTTP/1.1\r\nHost: {}\r\n", host_);
    for (const std::string& h : Good()) req += h + "\r\n";
    const int fd = SendAndHold(shell_->Port(), req + "Content-Length: 0\r\n\r\n");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(testsupport::Eventually([&] {
      ReadSoFar(fd, stream);
      return stream.find(R"({"event":"ready")") != std::string::npos;
    })) << stream;
    close(fd);
  }
  struct Case {
    const char* name;
    std::string head;
  };
  const Case cases[] = {
      {"a file", Curl("/", {}).head},
      {"a call", Call(R"({"method":"Echo"})").head},
      {"a batch", Curl("/api/calls", Good(), R"([{"method":"Echo"}])").head},
      {"a refusal", Curl("/api/call", {"Origin: http://" + host_}, R"({"method":"Echo"})").head},
      {"the event stream", stream.substr(0, stream.find("\r\n\r\n"))},
  };
  for (const Case& c : cases) {
    for (const char* h : {"Cache-Control: no-store", "X-Content-Type-Options: nosniff", "Referrer-Policy: no-referrer",
                          "Cross-Origin-Resource-Policy: same-origin"}) {
      EXPECT_NE(c.head.find(h), std::string::npos) << c.name << " lacks " << h << "\n" << c.head;
    }
  }
}

TEST(Depth, CountsBracketsOutsideStrings) {
  EXPECT_FALSE(NestsDeeperThan(R"({"a":[[1]]})", 3));
  EXPECT_TRUE(NestsDeeperThan(R"({"a":[[[1]]]})", 3));
  EXPECT_FALSE(NestsDeeperThan(R"({"a":"[[[[\"[[["})", 1));
  EXPECT_FALSE(NestsDeeperThan(R"([1],[2],[3])", 1));
}

TEST_F(ShellTest, ALaunchCodeIsGoodOnceAndOnlyFromThePage) {
  const std::string code = Code();
  EXPECT_EQ(Curl("/api/launch", {}, CompactJSON(Json{{"code", code}})).status, 403) << "no origin";
  EXPECT_EQ(Curl("/api/launch", {"Origin: https://evil.example"}, CompactJSON(Json{{"code", code}})).status, 403);
  const Reply first = Trade(code);
  EXPECT_EQ(first.status, 200) << first.head;
  EXPECT_EQ(first.body, CompactJSON(Json{{"token", token_}}));
  EXPECT_EQ(first.head.find("Access-Control"), std::string::npos) << first.head;
  const Reply again = Trade(code);
  EXPECT_EQ(again.status, 403) << "a used code is worthless";
  EXPECT_EQ(again.body.find(token_), std::string::npos);
  EXPECT_EQ(Trade(std::string(32, '0')).status, 403) << "a code never given";
}

// The page's first reads may travel with the launch code: they run only
// for a good code, the token comes first, and calls that are not a batch
// are refused without spending the code.
TEST_F(ShellTest, CallsBesideALaunchCodeRunOnlyForAGoodCode) {
  const std::string code = Code();
  const std::string origin = "Origin: http://" + host_;
  const Json two = Json::array({Json{{"method", "Count"}}, Json{{"method", "Echo"}, {"args", Json{{"a", 1}}}}});
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    Json body;
    int status;
  };
  const Case refused[] = {
      {"a foreign origin", {"Origin: https://evil.example"}, Json{{"code", code}, {"calls", two}}, 403},
      {"no origin", {}, Json{{"code", code}, {"calls", two}}, 403},
      {"a code never given", {origin}, Json{{"code", std::string(32, '0')}, {"calls", two}}, 403},
      {"calls that are not a list", {origin}, Json{{"code", code}, {"calls", Json{{"method", "Count"}}}}, 400},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Curl("/api/launch", c.headers, CompactJSON(c.body)).status, c.status);
  }
  EXPECT_EQ(calls_, 0) << "a refused trade ran a method";
  const Reply r = Curl("/api/launch", {origin}, CompactJSON(Json{{"code", code}, {"calls", two}}));
  EXPECT_EQ(r.status, 200) << r.head;
  EXPECT_TRUE(r.body.starts_with(CompactJSON(Json{{"token", token_}}) + "\n")) << r.body;
  EXPECT_NE(r.body.find(R"({"i":0,"result":1})"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"({"i":1,"result":{"a":1}})"), std::string::npos) << r.body;
  EXPECT_EQ(calls_, 1);
  const Reply again = Curl("/api/launch", {origin}, CompactJSON(Json{{"code", code}, {"calls", two}}));
  EXPECT_EQ(again.status, 403) << "a used code is worthless, with calls too";
  EXPECT_EQ(calls_, 1);
}

// A request from a child that runs as another account; the start of the
// answer's status line ("" when there was none).
std::string AsAnotherAccount(uint16_t port, const std::string& request) {
  return testsupport::AskAsAccount(65534, port, request, 12);
}

TEST_F(ShellTest, AnotherAccountIsRefusedWhateverItCarries) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root to become";
  const std::string code = Code();
  auto request = [&](const std::string& path, const std::string& token, const std::string& body) {
    return fmt::format(
        "POST {} HTTP/1.1\r\nHost: {}\r\nOrigin: http://{}\r\nX-Brisel-Token: {}\r\nContent-Type: "
        "application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        path, host_, host_, token, body.size(), body);
  };
  EXPECT_EQ(AsAnotherAccount(shell_->Port(), request("/api/call", token_, R"({"method":"Count"})")), "HTTP/1.1 403");
  EXPECT_EQ(AsAnotherAccount(shell_->Port(), request("/api/launch", "", CompactJSON(Json{{"code", code}}))),
            "HTTP/1.1 403");
  EXPECT_EQ(AsAnotherAccount(shell_->Port(), "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 403");
  EXPECT_EQ(calls_, 0) << "another account's call ran its method";
  EXPECT_EQ(Trade(code).status, 200) << "the refused trade did not spend the page's code";
  EXPECT_EQ(Call(R"({"method":"Count"})").body, R"({"result":1})");
}

}  // namespace
}  // namespace brisel::uishell
