// The update manifest, the file-serving helpers, and the server checked
// with real curl on 127.0.0.1.
#include "internal/extserver/extserver.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/dnstest/unbound.h"
#include "internal/extserver/static_file.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::extserver {
namespace {

const std::string kID = "abcdefghijklmnopabcdefghijklmnop";
const std::string kBytes = std::string("Cr24\x03\x00\x00\x00 package bytes 0123456789", 33);

TEST(Manifest, SixLines) {
  auto m = Manifest(kID, "http://127.0.0.1:18713/brisel-filter.crx", "1.2.0");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(*m,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<gupdate xmlns=\"http://www.google.com/update2/response\" protocol=\"2.0\">\n"
            "  <app appid=\"abcdefghijklmnopabcdefghijklmnop\">\n"
            "    <updatecheck codebase=\"http://127.0.0.1:18713/brisel-filter.crx\" version=\"1.2.0\" />\n"
            "  </app>\n"
            "</gupdate>\n");
}

// Nothing but digits and dots (and a 32-letter id) goes into the XML.
TEST(Manifest, RefusesWhatWouldBreakTheXML) {
  struct Case {
    std::string name, id, codebase, version, want;
  };
  const std::string cb = "http://127.0.0.1:18713/brisel-filter.crx";
  const Case cases[] = {
      {"quote in version", kID, cb, "1.0\" codebase=\"http://evil", "the extension version \"1.0\\\" codebase=\\\"http://evil\" is not digits and dots"},
      {"markup in version", kID, cb, "1<x/>", "the extension version \"1<x/>\" is not digits and dots"},
      {"empty version", kID, cb, "", "the extension version \"\" is not digits and dots"},
      {"empty part", kID, cb, "1..2", "the extension version \"1..2\" is not digits and dots"},
      {"trailing dot", kID, cb, "1.", "the extension version \"1.\" is not digits and dots"},
      {"letter q in id", "qbcdefghijklmnopabcdefghijklmnop", cb, "1", "the extension id \"qbcdefghijklmnopabcdefghijklmnop\" is not 32 letters a to p"},
      {"short id", "abc", cb, "1", "the extension id \"abc\" is not 32 letters a to p"},
      {"capital id", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", cb, "1", "the extension id \"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\" is not 32 letters a to p"},
      {"ampersand in address", kID, "http://127.0.0.1:1/a&b.crx", "1", "the package address \"http://127.0.0.1:1/a&b.crx\" cannot go into the manifest as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Manifest(c.id, c.codebase, c.version);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message(), c.want);
  }
}

TEST(StaticFile, Ranges) {
  struct Case {
    std::string name, header;
    ByteRange::Kind kind;
    uint64_t first, length;
  };
  const Case cases[] = {
      {"none", "", ByteRange::kWhole, 0, 0},
      {"closed", "bytes=2-5", ByteRange::kPart, 2, 4},
      {"open end", "bytes=7-", ByteRange::kPart, 7, 3},
      {"past the end is cut", "bytes=8-100", ByteRange::kPart, 8, 2},
      {"suffix", "bytes=-4", ByteRange::kPart, 6, 4},
      {"suffix longer than file", "bytes=-40", ByteRange::kPart, 0, 10},
      {"start past the end", "bytes=10-", ByteRange::kUnsatisfiable, 0, 0},
      {"empty suffix", "bytes=-0", ByteRange::kUnsatisfiable, 0, 0},
      {"several ranges answered whole", "bytes=0-1,4-5", ByteRange::kWhole, 0, 0},
      {"other unit", "items=0-1", ByteRange::kWhole, 0, 0},
      {"reversed", "bytes=5-2", ByteRange::kWhole, 0, 0},
      {"garbage", "bytes=x-y", ByteRange::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteRange r = ParseRange(c.header, 10);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind != ByteRange::kPart) continue;
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.length, c.length);
  }
}

TEST(StaticFile, Dates) {
  EXPECT_EQ(HTTPDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseHTTPDate(text), std::optional<std::time_t>(784111777));
  }
  EXPECT_EQ(ParseHTTPDate("yesterday"), std::nullopt);
  EXPECT_EQ(ParseHTTPDate(""), std::nullopt);
}

struct Reply {
  std::string head, body;
};

// One request through curl: the status line and headers apart from the body.
Reply Curl(const std::string& url, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "10", "--noproxy", "*"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  const std::string out = dnstest::RunCommand(argv);
  const size_t split = out.find("\r\n\r\n");
  if (split == std::string::npos) return {out, ""};
  return {out.substr(0, split + 2), out.substr(split + 4)};
}

bool Has(const Reply& r, const std::string& line) { return r.head.find(line + "\r\n") != std::string::npos; }

class ExtServer : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    crx_ = Path("brisel-filter.crx");
    ASSERT_TRUE(WriteFileAtomic(crx_, kBytes));
    auto srv = Server::Start(crx_, kID, "1.2.0", dnstest::FreePort());
    ASSERT_TRUE(srv) << srv.error().Message();
    srv_ = *srv;
  }
  std::string URL(const std::string& path) const { return "http://" + srv_->Addr() + path; }
  std::string crx_;
  std::shared_ptr<Server> srv_;
};

TEST_F(ExtServer, AnswersTheManifestAndThePackage) {
  EXPECT_EQ(srv_->UpdateURL(), URL("/update.xml"));
  const Reply m = Curl(URL("/update.xml"));
  EXPECT_TRUE(m.head.starts_with("HTTP/1.1 200 OK\r\n")) << m.head;
  EXPECT_TRUE(Has(m, "Content-Type: application/xml")) << m.head;
  EXPECT_EQ(m.body, *Manifest(kID, URL("/brisel-filter.crx"), "1.2.0"));

  const Reply p = Curl(URL("/brisel-filter.crx"));
  EXPECT_TRUE(p.head.starts_with("HTTP/1.1 200 OK\r\n")) << p.head;
  EXPECT_TRUE(Has(p, "Content-Type: application/x-chrome-extension")) << p.head;
  EXPECT_TRUE(Has(p, "Accept-Ranges: bytes")) << p.head;
  EXPECT_EQ(p.body, kBytes);

  const Reply part = Curl(URL("/brisel-filter.crx"), {"-r", "4-7"});
  EXPECT_TRUE(part.head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part.head;
  EXPECT_TRUE(Has(part, fmt::format("Content-Range: bytes 4-7/{}", kBytes.size()))) << part.head;
  EXPECT_EQ(part.body, kBytes.substr(4, 4));
  const Reply beyond = Curl(URL("/brisel-filter.crx"), {"-r", "900-"});
  EXPECT_TRUE(beyond.head.starts_with("HTTP/1.1 416 ")) << beyond.head;

  const auto mtime = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(
      std::filesystem::last_write_time(crx_)));
  const Reply same = Curl(URL("/brisel-filter.crx"), {"-H", "If-Modified-Since: " + HTTPDate(mtime)});
  EXPECT_TRUE(same.head.starts_with("HTTP/1.1 304 Not Modified\r\n")) << same.head;
  EXPECT_EQ(same.body, "");
  const Reply older = Curl(URL("/brisel-filter.crx"), {"-H", "If-Modified-Since: " + HTTPDate(mtime - 60)});
  EXPECT_TRUE(older.head.starts_with("HTTP/1.1 200 OK\r\n")) << older.head;
  EXPECT_EQ(older.body, kBytes);

  const Reply head = Curl(URL("/update.xml"), {"-I"});
  EXPECT_TRUE(Has(head, fmt::format("Content-Length: {}", Manifest(kID, URL("/brisel-filter.crx"), "1.2.0")->size())))
      << head.head;
}

TEST_F(ExtServer, OtherPathsAreNotFound) {
  for (const char* path : {"/", "/update.xml/x", "/other.crx", "/brisel-filter.crx/"}) {
    SCOPED_TRACE(path);
    const Reply r = Curl(URL(path));
    EXPECT_TRUE(r.head.starts_with("HTTP/1.1 404 Not Found\r\n")) << r.head;
    EXPECT_EQ(r.body, "404 page not found\n");
  }
  ASSERT_EQ(::unlink(crx_.c_str()), 0);
  const Reply gone = Curl(URL("/brisel-filter.crx"));
  EXPECT_TRUE(gone.head.starts_with("HTTP/1.1 404 Not Found\r\n")) << gone.head;
  EXPECT_TRUE(Curl(URL("/update.xml")).head.starts_with("HTTP/1.1 200 OK\r\n"));
}

// Conditional requests as RFC 9110 has them. Faults mended: a stale
// If-Range got 206 (a resumed download could splice two versions),
// If-Unmodified-Since was ignored and "If-None-Match: *" got 200.
TEST_F(ExtServer, ConditionalRequestsFollowRFC9110) {
  const std::time_t modified = std::time(nullptr) - 3600;
  const timeval times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(::utimes(crx_.c_str(), times), 0);
  const std::string at = HTTPDate(modified), before = HTTPDate(modified - 60), after = HTTPDate(modified + 60);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string status, body;
  };
  const std::string part = kBytes.substr(4, 4);
  const Case cases[] = {
      {"If-Range of the file's time", {"-r", "4-7", "-H", "If-Range: " + at}, "206 Partial Content", part},
      {"stale If-Range", {"-r", "4-7", "-H", "If-Range: " + before}, "200 OK", kBytes},
      {"If-Range with a tag", {"-r", "4-7", "-H", "If-Range: \"v1\""}, "200 OK", kBytes},
      {"If-Unmodified-Since before the change", {"-H", "If-Unmodified-Since: " + before}, "412 Precondition Failed", ""},
      {"If-Unmodified-Since after it", {"-H", "If-Unmodified-Since: " + after}, "200 OK", kBytes},
      {"If-None-Match *", {"-H", "If-None-Match: *"}, "304 Not Modified", ""},
      {"If-None-Match of a tag outweighs If-Modified-Since",
       {"-H", "If-None-Match: \"v1\"", "-H", "If-Modified-Since: " + after}, "200 OK", kBytes},
      {"If-Match *", {"-H", "If-Match: *"}, "200 OK", kBytes},
      {"If-Match of a tag", {"-H", "If-Match: \"v1\""}, "412 Precondition Failed", ""},
      {"If-Match * before If-Unmodified-Since", {"-H", "If-Match: *", "-H", "If-Unmodified-Since: " + before},
       "200 OK", kBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Curl(URL("/brisel-filter.crx"), c.args);
    EXPECT_TRUE(r.head.starts_with("HTTP/1.1 " + c.status + "\r\n")) << r.head;
    EXPECT_EQ(r.body, c.body);
  }
}

// Faults mended: a request with a body was dropped without an answer (a
// POST too), and a target in absolute form was not found.
TEST_F(ExtServer, BodiesMethodsAndAbsoluteTargets) {
  const std::string big = Path("big");
  ASSERT_TRUE(WriteFileAtomic(big, std::string(100 * 1024, 'x')));
  const std::string manifest = *Manifest(kID, URL("/brisel-filter.crx"), "1.2.0");
  struct Case {
    std::string name, path;
    std::vector<std::string> args;
    std::string status, body;
  };
  const Case cases[] = {
      {"GET with a body", "/update.xml", {"-X", "GET", "--data-binary", "q=1"}, "200 OK", manifest},
      {"POST", "/update.xml", {"--data-binary", "q=1"}, "405 Method Not Allowed", ""},
      {"POST of the package", "/brisel-filter.crx", {"-X", "POST"}, "405 Method Not Allowed", ""},
      {"POST elsewhere", "/other", {"--data-binary", "q=1"}, "404 Not Found", "404 page not found\n"},
      {"body over the limit", "/update.xml", {"--data-binary", "@" + big}, "413 Payload Too Large", ""},
      {"absolute form", "/update.xml", {"--request-target", URL("/update.xml?x=1")}, "200 OK", manifest},
      {"absolute form of the package", "/update.xml", {"--request-target", URL("/brisel-filter.crx")}, "200 OK",
       kBytes},
      {"absolute form without a path", "/update.xml", {"--request-target", "http://" + srv_->Addr()},
       "404 Not Found", "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Curl(URL(c.path), c.args);
    EXPECT_TRUE(r.head.starts_with("HTTP/1.1 " + c.status + "\r\n")) << r.head;
    EXPECT_EQ(r.body, c.body);
    if (c.status.starts_with("405")) {
      EXPECT_TRUE(Has(r, "Allow: GET, HEAD")) << r.head;
    }
  }
}

TEST_F(ExtServer, ServesOnlyOnTheFixedPort) {
  EXPECT_FALSE(srv_->Serves(crx_, kID, "1.2.0")) << "a test port is never the fixed one";
  EXPECT_FALSE(Serves(nullptr, crx_, kID, "1.2.0"));
}

// A port another program holds: a temporary port, a warning naming the
// port asked for, and the server still answers.
TEST_F(ExtServer, TakenPortFallsBack) {
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  uint16_t port = 0;
  UniqueFd holder(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&sa), &len), 0);
  port = ntohs(sa.sin_port);
  auto srv = Server::Start(crx_, kID, "1.2.0", port);
  log::SetSink(nullptr);
  ASSERT_TRUE(srv) << srv.error().Message();
  EXPECT_NE((*srv)->Addr(), fmt::format("127.0.0.1:{}", port));
  EXPECT_TRUE((*srv)->Addr().starts_with("127.0.0.1:"));
  const Reply m = Curl((*srv)->UpdateURL());
  EXPECT_NE(m.body.find("codebase=\"http://" + (*srv)->Addr() + "/brisel-filter.crx\""), std::string::npos) << m.body;
  bool warned = false;
  for (const std::string& line : sink->Lines()) {
    if (line.find("the extension port is taken; serving from a temporary one") != std::string::npos &&
        line.find(fmt::format("port={}", port)) != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

UniqueFd Connect(const std::string& addr) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

// Reads until the server closes; false when it sends bytes instead.
bool ClosedByServer(int fd) {
  char buf[256];
  return ::recv(fd, buf, sizeof buf, 0) <= 0;
}

TEST_F(ExtServer, StopClosesIdleConnectionsAndRefusesNewOnes) {
  UniqueFd idle = Connect(srv_->Addr());
  const std::string addr = srv_->Addr();
  const auto begin = std::chrono::steady_clock::now();
  srv_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  EXPECT_TRUE(ClosedByServer(idle.get()));
  srv_->Stop();
  const Reply after = Curl("http://" + addr + "/update.xml");
  EXPECT_EQ(after.body, "");
}

TEST_F(ExtServer, IncompleteHeaderIsCutOffAfterFiveSeconds) {
  UniqueFd slow = Connect(srv_->Addr());
  const std::string partial = "GET /update.xml HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(::send(slow.get(), partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedByServer(slow.get()));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
}

}  // namespace
}  // namespace brisel::extserver
