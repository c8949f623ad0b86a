// Shared set-up of the fetcher's tests: a temporary cache folder, a clock
// the test moves, a loopback HTTP server, captured log lines, and builders
// of list bodies, gzip streams and tar.gz archives. Used by the tests only.
// Thread safety: confined to the test's thread.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/download/download.h"
#include "internal/lists/fetcher.h"
#include "internal/lists/test_http_server.h"
#include "internal/testsupport/fake_clock.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::lists::testing {

using FakeClock = testsupport::FakeClock;

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, std::string_view data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// n distinct host names, one a line, in the "domains" syntax.
inline std::string DomainsBody(int n, const std::string& prefix = "h") {
  std::string s;
  for (int i = 0; i < n; ++i) s += prefix + std::to_string(i) + ".example\n";
  return s;
}

// The gzip stream of data.
inline std::string Gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A gzip-compressed tar archive holding the given (name, content) members.
inline std::string TarGz(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string buf(1 << 22, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, content] : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  buf.resize(used);
  return buf;
}

class FetcherTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    sink_ = std::make_shared<log::MemorySink>();
    log::SetSink(sink_);
    savedLevel_ = log::GetLevel();
    log::SetLevel(log::Level::Debug);
  }
  void TearDown() override {
    log::SetSink(nullptr);
    log::SetLevel(savedLevel_);
  }

  // A fetcher over the cache folder with the test's clock.
  std::shared_ptr<Fetcher> NewTestFetcher(FetcherOptions opts = {}) {
    opts.clock = &clock_;
    auto f = download::NewFetcher(dir_ + "/cache", opts);
    EXPECT_TRUE(f) << f.error().Message();
    return *f;
  }

  Source Downloaded(const std::string& id, const std::string& path, const std::string& group = "ads",
                    const std::string& format = "domains") {
    Source s;
    s.ID = id;
    s.ListID = 7;
    s.Name = id;
    s.GroupID = group;
    s.URL = server_.URL(path);
    s.Format = format;
    return s;
  }

  // Serves body with the given validators; answers 304 to a matching
  // If-None-Match.
  void Serve(std::string body, std::string etag = "", std::string lastModified = "") {
    server_.SetHandler([=](const TestRequest& r) {
      if (!etag.empty() && r.Header("if-none-match") == etag) {
        return TestResponse{304, "Not Modified", {}, "", {}};
      }
      TestResponse resp{200, "OK", {}, body, {}};
      if (!etag.empty()) resp.headers.emplace_back("ETag", etag);
      if (!lastModified.empty()) resp.headers.emplace_back("Last-Modified", lastModified);
      return resp;
    });
  }
  void ServeStatus(int status, std::string reason) {
    server_.SetHandler([=](const TestRequest&) { return TestResponse{status, reason, {}, "gone", {}}; });
  }

  std::string RulesPath(const Source& s) const { return dir_ + "/cache/" + s.ID + ".rules"; }
  std::string MetaPath(const Source& s) const { return dir_ + "/cache/" + s.ID + ".meta.json"; }
  size_t RequestCount() const { return server_.Requests().size(); }

  bool Logged(const std::string& fragment) const {
    for (const std::string& l : sink_->Lines()) {
      if (l.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  const Time t0_ = Time::UTC(2024, 3, 10, 12, 0, 0);
  FakeClock clock_{t0_};
  TestHTTPServer server_;
  std::shared_ptr<log::MemorySink> sink_;
  log::Level savedLevel_ = log::Level::Info;
  Context ctx_ = Context::Background();
};

}  // namespace brisel::lists::testing
