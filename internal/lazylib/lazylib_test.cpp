#include <curl/curl.h>

#include <archive.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/lazylib/loader.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::lazylib {
namespace {

size_t keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Each library opens at its first call, not at the program's start.
TEST(LazyLib, OpensAtTheFirstCall) {
  constexpr Library curl("libcurl.so.4"), archive("libarchive.so.13");
  EXPECT_FALSE(curl.Loaded());
  EXPECT_FALSE(archive.Loaded());
  CURL* c = curl_easy_init();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(curl.Loaded());
  EXPECT_FALSE(archive.Loaded());
  curl_easy_cleanup(c);
  ::archive* a = archive_read_new();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(archive.Loaded());
  EXPECT_EQ(archive_read_free(a), ARCHIVE_OK);
}

// Every kind of option argument (a number, a text, a function, a 64-bit
// offset, a pointer) reaches libcurl as passed: a file read through the
// forwarders comes out from the offset asked on.
TEST(LazyLib, CurlOptionsOfEveryKindArriveIntact) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("body.txt");
  std::string body;
  for (int i = 0; i < 1000; i++) body += std::to_string(i) + ",";
  ASSERT_TRUE(WriteFileAtomic(path, body).has_value());
  struct Case {
    const char* name;
    curl_off_t from;
  };
  const Case cases[] = {{"whole", 0}, {"from the middle", 1234}, {"last byte", curl_off_t(body.size()) - 1}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    CURL* c = curl_easy_init();
    ASSERT_NE(c, nullptr);
    std::string got;
    const std::string url = "file://" + path;
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_URL, url.c_str()), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "file"), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_WRITEDATA, &got), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, tc.from), CURLE_OK);
    const CURLcode rc = curl_easy_perform(c);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    EXPECT_EQ(got, body.substr(static_cast<size_t>(tc.from)));
    char* effective = nullptr;
    EXPECT_EQ(curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
    EXPECT_EQ(std::string(effective ? effective : ""), url);
    curl_easy_cleanup(c);
  }
}

// A library that is not there fails its callers with its own error values.
TEST(LazyLib, AMissingLibraryGivesNull) {
  constexpr Library missing("libbrisel-no-such-library.so.1");
  EXPECT_EQ(missing.Handle(), nullptr);
  EXPECT_EQ(missing.Find("anything"), nullptr);
  EXPECT_FALSE(missing.Loaded());
}

}  // namespace
}  // namespace brisel::lazylib
