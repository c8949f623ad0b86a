#include "internal/lists/content_date.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brisel::lists {
namespace {

const Time kNow = Time::UTC(2024, 3, 10, 12, 0, 0);

std::string show(const std::optional<Time>& t) {
  if (!t) return "none";
  return std::to_string(t->UnixSeconds()) + "/" + std::to_string(t->Nanos());
}

TEST(ParseListDate, Forms) {
  struct Case {
    std::string name, input;
    std::optional<Time> want;
  };
  const Time t1430 = Time::UTC(2024, 3, 5, 14, 30, 0);
  const Time t143015 = Time::UTC(2024, 3, 5, 14, 30, 15);
  const std::vector<Case> cases = {
      {"RFC 3339", "2024-03-05T14:30:15Z", t143015},
      {"RFC 3339 with offset", "2024-03-05T15:30:15+01:00", t143015},
      {"day month year time zone", "05 Mar 2024 14:30 UTC", t1430},
      {"one-digit day", "5 Mar 2024 14:30 UTC", t1430},
      {"with seconds", "05 Mar 2024 14:30:15 UTC", t143015},
      {"month in other case", "05 MAR 2024 14:30 UTC", t1430},
      {"ISO date, minutes and zone", "2024-03-05 14:30 UTC", t1430},
      {"ISO date, seconds and zone", "2024-03-05 14:30:15 GMT", t143015},
      {"zone abbreviation read as UTC", "2024-03-05 14:30:15 EST", t143015},
      {"GMT with an offset", "2024-03-05 16:30:15 GMT+2", t143015},
      {"ISO without zone is UTC", "2024-03-05T14:30:15", t143015},
      {"RFC 1123", "Tue, 05 Mar 2024 14:30:15 GMT", t143015},
      {"RFC 1123 numeric zone", "Tue, 05 Mar 2024 09:30:15 -0500", t143015},
      {"Unix date", "Tue Mar  5 14:30:15 UTC 2024", t143015},
      {"ISO date alone", "2024-03-05", Time::UTC(2024, 3, 5)},
      {"fraction after seconds", "05 Mar 2024 14:30:15.5 UTC", t143015 + Millisecond * 500},
      {"1999 is not plausible", "05 Mar 1999 14:30 UTC", std::nullopt},
      {"2000 is", "2000-01-01", Time::UTC(2000, 1, 1)},
      {"within a day ahead", "2024-03-11 11:59 UTC", Time::UTC(2024, 3, 11, 11, 59)},
      {"more than a day ahead", "2024-03-11 12:01 UTC", std::nullopt},
      {"day out of range", "2024-02-30", std::nullopt},
      {"leap day", "2024-02-29", Time::UTC(2024, 2, 29)},
      {"hour out of range", "05 Mar 2024 24:30 UTC", std::nullopt},
      {"lower-case zone is no zone", "05 Mar 2024 14:30 utc", std::nullopt},
      {"trailing text", "2024-03-05 extra", std::nullopt},
      {"free text", "yesterday", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(parseListDate(c.input, kNow)), show(c.want));
  }
}

TEST(ParseHTTPDate, ThreeForms) {
  const Time want = Time::UTC(1994, 11, 6, 8, 49, 37);
  struct Case {
    std::string name, input;
    std::optional<Time> want;
  };
  const std::vector<Case> cases = {
      {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", want},
      {"RFC 850", "Sunday, 06-Nov-94 08:49:37 GMT", want},
      {"asctime", "Sun Nov  6 08:49:37 1994", want},
      {"IMF-fixdate needs GMT", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"not a date", "soon", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(parseHTTPDate(c.input)), show(c.want));
  }
}

TEST(ContentDate, HeaderLinesThenLastModified) {
  const std::string dateLine = "! Last modified: 05 Mar 2024 14:30 UTC\n";
  std::string sixty, sixtyOne;
  for (int i = 0; i < 59; ++i) sixty += "! filler\n";
  sixtyOne = sixty + "! filler\n";
  const Time header = Time::UTC(2024, 3, 5, 14, 30);
  const Time lastMod = Time::UTC(2024, 3, 1, 8, 0, 0);
  const std::string lastModText = "Fri, 01 Mar 2024 08:00:00 GMT";
  struct Case {
    std::string name, text, lastModified;
    std::optional<Time> want;
  };
  const std::vector<Case> cases = {
      {"first line", dateLine + "||a^\n", "", header},
      {"line 60 is seen", sixty + dateLine, "", header},
      {"line 61 is not", sixtyOne + dateLine, "", std::nullopt},
      {"line 61 falls back to Last-Modified", sixtyOne + dateLine, lastModText, lastMod},
      {"header line wins over Last-Modified", dateLine, lastModText, header},
      {"hash header and other key", "# Updated: 2024-03-05 14:30 UTC\n", "", header},
      {"key without blank after marker", "!Timestamp: 2024-03-05T14:30:00Z\n", "", header},
      {"last-updated key", "# Last updated: 2024-03-05 14:30 UTC\n", "", header},
      {"key compared without case", "! LAST-MODIFIED: 2024-03-05 14:30 UTC\n", "", header},
      {"other keys ignored", "! Version: 2024-03-05\n", "", std::nullopt},
      {"not a header line", "Last modified: 2024-03-05\n", "", std::nullopt},
      {"1999 ignored", "! Last modified: 05 Mar 1999 14:30 UTC\n", "", std::nullopt},
      {"far future ignored", "! Last modified: 05 Mar 2030 14:30 UTC\n", "", std::nullopt},
      {"unreadable date skipped for a later line",
       "! Last modified: soon\n! Updated: 2024-03-05 14:30 UTC\n", "", header},
      {"implausible Last-Modified ignored", "", "Fri, 01 Mar 1996 08:00:00 GMT", std::nullopt},
      {"nothing at all", "||a^\n", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(contentDate(c.text, c.lastModified, kNow)), show(c.want));
  }
}

}  // namespace
}  // namespace brisel::lists
