// Fetching release notes from a real HTTPS server on loopback that the
// test's own certificate authority vouches for.
#include <gtest/gtest.h>

#include "internal/dnstest/https_server.h"
#include "internal/dnstest/unbound.h"
#include "internal/feedsig/test_key.h"
#include "internal/release/release.h"

namespace brisel::release {
namespace {

class ReleaseFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << "openssl could not make a test certificate";
    client_.CAFile = dnstest::Certs().ca_file;
  }

  std::string Note(std::string_view version, std::string_view before = "") const {
    const std::string text = canonical(version, Time::UTC(2026, 12, 1), "", false);
    return fmt::format("BRISEL-LATEST-1\n{}{}\nversion {}\nreleased 2026-12-01\n", before,
                       key_.SignLine(text), version);
  }
  std::string URL(const std::string& path) const { return server_.Base() + path; }

  feedsig::testing::TestKey key_;
  dnstest::HTTPSServer server_;
  feedsig::Client client_;
};

TEST_F(ReleaseFetch, AnswersAndLimits) {
  const std::string note = Note("1.0.2");
  server_.Route("/ok", 200, note, "text/plain");
  // Only the first 16 KiB are read: values further down are never seen,
  // and a long tail of comments is never read.
  server_.Route("/late", 200, "BRISEL-LATEST-1\n" + std::string(kMaxNoteBytes, '#') + "\n" + note, "text/plain");
  const std::string tail = note + "#" + std::string(kMaxNoteBytes, 'x');
  server_.Route("/tail", 200, tail, "text/plain");
  server_.Route("/broken", 500, "", "text/plain");
  struct Case {
    std::string name, path, wantErr, wantRaw;
  } cases[] = {
      {"a note", "/ok", "", note},
      {"values past 16 KiB", "/late",
       "the release note is malformed: it does not start with \"BRISEL-LATEST-3\" and a signature", ""},
      {"a tail past 16 KiB", "/tail", "", tail.substr(0, kMaxNoteBytes)},
      {"404", "/none", "no version of Brisel is announced", ""},
      {"server error", "/broken", "fetching the release note: 500 Internal Server Error", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Fetch(Context::Background(), URL(c.path), key_.Public(), client_);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Note.Version, "1.0.2");
    EXPECT_EQ(got->Raw, c.wantRaw);
  }
}

TEST_F(ReleaseFetch, FirstAddressThatAnnounces) {
  server_.Route("/b", 200, Note("1.0.3"), "text/plain");
  auto got = FetchFirst(Context::Background(), {URL("/a"), URL("/b")}, key_.Public(), client_);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Note.Version, "1.0.3");
  EXPECT_EQ(server_.Count("/a"), 1);

  // A failure at the first address is the answer; the second is not asked.
  const std::string dead = fmt::format("https://127.0.0.1:{}/a", dnstest::FreePort());
  auto failed = FetchFirst(Context::Background(), {dead, URL("/b")}, key_.Public(), client_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Message().starts_with("fetching the release note: ")) << failed.error().Message();
  EXPECT_EQ(server_.Count("/b"), 1);

  for (const std::vector<std::string>& urls : {std::vector<std::string>{}, {URL("/a"), URL("/c")}}) {
    auto none = FetchFirst(Context::Background(), urls, key_.Public(), client_);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(Is(none.error(), ErrNoVersion));
  }

  // The system's store does not know the test's authority.
  auto untrusted = Fetch(Context::Background(), URL("/b"), key_.Public(), {});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_FALSE(Is(untrusted.error(), ErrNoVersion));
}

}  // namespace
}  // namespace brisel::release
