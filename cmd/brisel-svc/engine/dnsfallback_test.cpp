#include <gtest/gtest.h>

#include <fstream>

#include "cmd/brisel-svc/engine/dnsfallback.h"
#include "cmd/brisel-svc/logger.h"
#include "internal/platform/folders.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/config/dnsfallback.h"
#include "internal/layout/layout.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"

namespace brisel::svc {
namespace {

TEST(FallbackNotes, OneNoteAMinute) {
  struct Write {
    std::string folder;
    config::DNSFallback rec;
  };
  std::vector<Write> writes;
  FallbackNotes notes([&](const std::string& f, const config::DNSFallback& r) { writes.push_back({f, r}); });
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  Time t0 = Time::Unix(1800000000);
  notes.note("alternate", "Quad9", "Cloudflare", "/data", t0);
  notes.note("alternate", "Quad9", "Cloudflare", "/data", t0 + Second * 10);
  notes.note("plain", "Quad9", "Cloudflare", "/data", t0 + Second * 20);
  ASSERT_EQ(writes.size(), 1u) << "a burst within a minute is one note";
  EXPECT_EQ(writes[0].rec.AlternateAt, t0);
  EXPECT_TRUE(writes[0].rec.PlainAt.IsZero());
  notes.note("plain", "Quad9", "Cloudflare", "/data", t0 + Second * 61);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].rec.AlternateAt, t0 + Second * 10) << "times in between reach the next note";
  EXPECT_EQ(writes[1].rec.PlainAt, t0 + Second * 61);
  EXPECT_EQ(writes[1].rec.Alternate, "Quad9");
  // Without a folder nothing is written, though the times are kept.
  FallbackNotes quiet([&](const std::string& f, const config::DNSFallback& r) { writes.push_back({f, r}); });
  quiet.note("plain", "", "Custom", "", t0);
  EXPECT_EQ(writes.size(), 2u);
  EXPECT_EQ(quiet.Seen().PlainAt, t0);
  log::SetSink(nullptr);
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("upstream=Cloudflare alternate=Quad9"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("lookups are going out as plain DNS"), std::string::npos) << lines[1];
}

TEST(FallbackNotes, WritesTheFile) {
  platform::ScopedMachine m;
  FallbackNotes notes;
  Time t0 = Time::Now();
  notes.note("alternate", "Quad9", "Cloudflare", m.Root(), t0);
  // The file is written on a thread of its own.
  EXPECT_TRUE(testsupport::Eventually([&] { return !config::ReadDNSFallback(m.Root()).AlternateAt.IsZero(); }));
  EXPECT_EQ(config::ReadDNSFallback(m.Root()).Alternate, "Quad9");
}

// A damaged record met by the engine's writer is kept aside with a line
// saying where, and the new record takes its place.
TEST(FallbackNotes, ADamagedRecordIsKeptAside) {
  platform::ScopedMachine m;
  auto sink = std::make_shared<log::MemorySink>();
  log::SetSink(sink);
  const std::string path = layout::PathIn(m.Root(), layout::File::kDNSFallback);
  ASSERT_TRUE(WriteFileAtomic(path, "{\"plain_at\": 7"));
  FallbackNotes notes;
  notes.note("plain", "", "Cloudflare", m.Root(), Time::Now());
  EXPECT_TRUE(testsupport::Eventually([&] { return !config::ReadDNSFallback(m.Root()).PlainAt.IsZero(); }));
  EXPECT_EQ(ReadFile(path + ".damaged").value_or(""), "{\"plain_at\": 7");
  bool said = false;
  for (const std::string& l : sink->Lines()) {
    said = said || (l.find("the DNS fallback record was damaged; it was moved aside") != std::string::npos &&
                    l.find(path + ".damaged") != std::string::npos);
  }
  log::SetSink(nullptr);
  EXPECT_TRUE(said);
}

}  // namespace
}  // namespace brisel::svc
