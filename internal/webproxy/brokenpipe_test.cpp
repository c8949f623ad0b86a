// A browser that hangs up in the middle of an answer: the filter writes to
// a connection whose other end is gone, which must cost that connection
// only, never the process that runs the filter (in the engine, DNS too).
#include <gtest/gtest.h>

#include "internal/webproxy/proxy_testing.h"

namespace brisel::webproxy {
namespace {

using testing::Origin;
using namespace proxytest;

// Regression: a tunnelled connection is copied with splice(), which raises
// SIGPIPE when the client has hung up, ending the whole process.
TEST(BrokenPipe, AClientHangingUpMidDownloadCostsOnlyItsConnection) {
  Origin tls(Fixture().pki.Good);
  Running p(TestOptions());
  for (const std::string host : {"x.tunnel.test", "site.test"}) {  // tunnelled, opened
    SCOPED_TRACE(host);
    // A slow reader gives up after a second, with most of 64 MiB to come.
    auto gaveUp = Curl(p, {"--max-time", "1", "--limit-rate", "200k", "-o", "/dev/null",
                           HTTPS(tls, host, "/bytes?n=67108864")});
    EXPECT_NE(gaveUp.status, 0) << "the download was meant to be cut off";
    for (int i = 0; i < 3; i++) {
      auto next = Curl(p, {"--max-time", "30", HTTPS(tls, host, "/")});
      EXPECT_EQ(next.status, 0) << next.out.substr(0, 2000);
      EXPECT_TRUE(Has(next.out, "hello from the origin")) << next.out.substr(0, 2000);
    }
  }
}

}  // namespace
}  // namespace brisel::webproxy
