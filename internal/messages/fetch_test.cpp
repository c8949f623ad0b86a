// Fetching the messages from a real HTTPS server on loopback that the
// test's own certificate authority vouches for.
#include <gtest/gtest.h>

#include "internal/dnstest/https_server.h"
#include "internal/feedsig/test_key.h"
#include "internal/messages/messages.h"

namespace brisel::messages {
namespace {

// A signed file of exactly size bytes (the JSON padded with blanks).
std::string FileOf(const feedsig::testing::TestKey& key, size_t size) {
  const std::string json = R"({"published":"2026-12-14T10:00:00Z","messages":[]})";
  const size_t head = kHeader.size() + 1 + 103 + 1;
  const std::string body = json + std::string(size - head - json.size(), ' ');
  return fmt::format("{}\n{}\n{}", kHeader, key.SignLine(fmt::format("{}\n{}", kHeader, body)), body);
}

TEST(MessagesFetch, AnswersAndLimits) {
  dnstest::HTTPSServer server;
  if (!server.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
  const feedsig::Client client{dnstest::Certs().ca_file};
  feedsig::testing::TestKey key;
  const std::string exact = FileOf(key, kMaxFetchBytes);
  ASSERT_EQ(exact.size(), 65536u);
  server.Route("/exact", 200, exact, "text/plain");
  server.Route("/over", 200, FileOf(key, kMaxFetchBytes + 1), "text/plain");
  server.Route("/far-over", 200, FileOf(key, 3 * kMaxFetchBytes), "text/plain");
  server.Route("/broken", 500, "", "text/plain");
  struct Case {
    std::string name, path, wantErr;
  } cases[] = {
      {"exactly 64 KiB", "/exact", ""},
      {"one byte more", "/over", "the messages file is malformed: more than 65536 bytes"},
      {"far more", "/far-over", "the messages file is malformed: more than 65536 bytes"},
      {"taken down", "/none", "no messages are published"},
      {"server error", "/broken", "fetching the messages: 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Fetch(Context::Background(), server.Base() + c.path, key.Public(), client);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Raw, exact);
    EXPECT_EQ(got->Feed.Published, Time::UTC(2026, 12, 14, 10));
  }
  // A copy read from disk has no limit.
  EXPECT_TRUE(Parse(FileOf(key, 3 * kMaxFetchBytes), key.Public()).has_value());
}

}  // namespace
}  // namespace brisel::messages
