// Request bodies on their way to the site: streamed as they arrive, of any
// size, with a length or chunked, over plain HTTP and opened connections.
#include <gtest/gtest.h>

#include "internal/testsupport/eventually.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/webproxy/proxy_testing.h"

namespace brisel::webproxy {
namespace {

using testing::Origin;
using namespace proxytest;

// Regression: bodies were held whole up to 64 MiB; larger or chunked ones
// got no answer.
TEST(Upload, BodiesOfAnySizeReachTheSite) {
  Origin plain, tls(Fixture().pki.Good);
  Running p(TestOptions());
  testsupport::TempDir dir;
  std::string data((70 << 20) + 3, '\0');
  uint64_t sum = 0;
  for (size_t i = 0; i < data.size(); i++) {
    data[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    sum += static_cast<unsigned char>(data[i]);
  }
  const std::string file = dir.Path("upload.bin");
  ASSERT_TRUE(WriteFileAtomic(file, data));
  const std::string want = fmt::format("received {} bytes, sum {}", data.size(), sum);
  struct Case {
    std::string name, url;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"plain, with a length", fmt::format("http://site.test:{}/upload", plain.Port()), {}},
      {"plain, chunked", fmt::format("http://site.test:{}/upload", plain.Port()), {"-H", "Transfer-Encoding: chunked"}},
      {"opened, with a length", HTTPS(tls, "site.test", "/upload"), {}},
      {"opened, chunked", HTTPS(tls, "site.test", "/upload"), {"-H", "Transfer-Encoding: chunked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--max-time", "240", "--data-binary", "@" + file, c.url};
    args.insert(args.begin(), c.extra.begin(), c.extra.end());
    auto r = Curl(p, args);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    EXPECT_TRUE(Has(r.out, want)) << r.out.substr(0, 2000);
  }
}

// Regression: the site saw nothing of a body until all of it had reached
// the filter; a streamed body reaches the site while the client still sends.
TEST(Upload, BodyReachesTheSiteBeforeItHasAllArrived) {
  const std::string first(1000, 'a');
  const size_t total = 1 << 20;
  struct Case {
    std::string name, framing, first, rest;
  };
  const std::vector<Case> cases = {
      {"with a length", fmt::format("Content-Length: {}\r\n", total), first, std::string(total - first.size(), 'b')},
      {"chunked", "Transfer-Encoding: chunked\r\n", "3e8\r\n" + first + "\r\n",
       fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", total - first.size(), std::string(total - first.size(), 'b'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Origin plain;
    Running p(TestOptions());
    auto s = p.Connect();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->WriteAll(fmt::format("POST http://site.test:{0}/upload HTTP/1.1\r\nHost: site.test:{0}\r\n{1}\r\n{2}",
                                        plain.Port(), c.framing, c.first)));
    EXPECT_TRUE(testsupport::Eventually([&] { return plain.BodyBytes() >= first.size(); }));
    ASSERT_TRUE(s->WriteAll(c.rest));
    std::string got = ReadUntil(*s, ", sum");
    EXPECT_TRUE(Has(got, fmt::format("received {} bytes", total))) << got;
  }
}

}  // namespace
}  // namespace brisel::webproxy
