#include "internal/webproxy/sensitive.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "internal/webproxy/ca.h"

namespace brisel::webproxy {
namespace {

TEST(Sensitive, TablesAndExclusionList) {
  const auto sites = sensitiveSites();
  EXPECT_EQ(sites.size(), 178u);
  EXPECT_EQ(std::set<std::string_view>(sites.begin(), sites.end()).size(), 178u) << "entries are unique";
  for (std::string_view s : sites) {
    EXPECT_EQ(s.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string_view::npos) << s;
    EXPECT_FALSE(s.starts_with(".")) << s;
  }
  const auto& excluded = caExcluded();
  EXPECT_EQ(excluded.size(), 212u);
  EXPECT_TRUE(std::is_sorted(excluded.begin(), excluded.end()));
  EXPECT_EQ(std::adjacent_find(excluded.begin(), excluded.end()), excluded.end());
  for (std::string_view must : {"gov", "mil", "gov.uk", "gov.za", "paypal.com", "chase.com"}) {
    EXPECT_TRUE(std::binary_search(excluded.begin(), excluded.end(), std::string(must))) << must;
  }
}

TEST(Sensitive, Tests) {
  struct Case {
    std::string name, host;
    bool listed, named;
  };
  const Case cases[] = {
      {"an entry itself", "paypal.com", true, false},
      {"below an entry", "www.paypal.com", true, false},
      {"ends with the entry's text without a dot", "notpaypal.com", false, false},
      {"top-level gov", "irs.gov", true, false},
      {"gov under a country", "service.gov.uk", true, false},
      {"gov under a country not barred by the constraints", "portal.gov.fr", true, false},
      {"mil as second-to-last label", "army.mil.ng", true, false},
      {"top-level mil", "army.mil", true, false},
      {"middle label gov in three labels", "www.gov.example", true, false},
      {"first label gov", "gov.example.com", false, false},
      {"the single label gov", "gov", false, false},
      {"label mybank", "www.mybank.example", false, true},
      {"label banking", "banking.example.org", false, true},
      {"label bankrupt", "bankrupt.news", false, true},
      {"patient portal", "patientportal.clinic.example", false, true},
      {"mychart as a label of a listed site", "mychart.com", true, true},
      {"ordinary", "example.org", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listedSensitive(c.host), c.listed) << c.host;
    EXPECT_EQ(namedSensitive(c.host), c.named) << c.host;
  }
}

}  // namespace
}  // namespace brisel::webproxy
