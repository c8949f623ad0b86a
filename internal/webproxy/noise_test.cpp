#include "internal/webproxy/noise.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"

namespace brisel::webproxy {
namespace {

adfilter::Request D(std::string_view host, std::string_view source, adfilter::RequestType type) {
  adfilter::Request d;
  d.Host = host;
  d.SourceHost = source;
  d.Type = type;
  return d;
}

TEST(Noise, SeedsPerRegistrableDomain) {
  PageNoise a, b;
  const std::vector<std::string> none;
  auto seed = [&](PageNoise& n, std::string_view host) { return *n.seedFor(none, D(host, host, adfilter::ReqDocument)); };
  EXPECT_EQ(seed(a, "www.shop.co.uk"), seed(a, "img.shop.co.uk"));
  EXPECT_NE(seed(a, "shop.co.uk"), seed(a, "other.co.uk"));
  EXPECT_NE(seed(a, "shop.co.uk"), seed(b, "shop.co.uk"));  // a new filter, new seeds
  EXPECT_EQ(seed(a, "user1.github.io"), seed(a, "user1.github.io"));
  EXPECT_NE(seed(a, "user1.github.io"), seed(a, "user2.github.io"));  // private suffixes count
  EXPECT_EQ(seed(a, "10.0.0.1"), seed(a, "10.0.0.1"));
  // A frame shares its page's seed; one with no page gets a random one.
  EXPECT_EQ(*a.seedFor(none, D("ads.test", "www.shop.co.uk", adfilter::ReqSubdocument)), seed(a, "shop.co.uk"));
  EXPECT_TRUE(a.seedFor(none, D("ads.test", "", adfilter::ReqSubdocument)).has_value());
}

TEST(Noise, Exceptions) {
  const auto except = noiseExceptions({" WWW.Bank.test ", "", "maps.example"});
  EXPECT_EQ(except, (std::vector<std::string>{"bank.test", "maps.example"}));
  struct Case {
    const char* host;
    bool want;
  };
  const Case cases[] = {{"bank.test", true}, {"www.bank.test", true}, {"a.b.bank.test.", true},
                        {"notbank.test", false}, {"example", false}, {"x.maps.example", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(offFor(c.host, except), c.want);
  }
  PageNoise n;
  EXPECT_FALSE(n.seedFor(except, D("www.bank.test", "www.bank.test", adfilter::ReqDocument)));
  EXPECT_FALSE(n.seedFor(except, D("frame.test", "bank.test", adfilter::ReqSubdocument)));  // an excepted page's frame
  EXPECT_FALSE(hintsFor(except, D("cdn.test", "bank.test", adfilter::ReqScript)));
  EXPECT_TRUE(hintsFor(except, D("cdn.test", "", adfilter::ReqScript)));
}

TEST(Noise, QuietHints) {
  struct Case {
    const char* name;
    std::string header, value;
    std::optional<std::string> want;  // none: removed
  };
  const Case cases[] = {
      {"version list", "Sec-CH-UA-Full-Version-List", R"("Chromium";v="120.0.6099.109", "Not?A_Brand";v="24.0.0.0")",
       R"("Chromium";v="120.0.0.0", "Not?A_Brand";v="24.0.0.0")"},
      {"full version", "Sec-CH-UA-Full-Version", R"("120.0.6099.109")", R"("120.0.0.0")"},
      {"memory 2", "Device-Memory", "2", "4"},
      {"memory 16", "Sec-CH-Device-Memory", "16", "8"},
      {"memory 0.5", "Device-Memory", "0.5", "4"},
      {"memory 0", "Device-Memory", "0", std::nullopt},
      {"memory word", "Device-Memory", "lots", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPRequest r{boost::beast::http::verb::get, "/", 11};
    r.set(c.header, c.value);
    quietHints(r);
    auto it = r.find(c.header);
    if (!c.want) {
      EXPECT_EQ(it, r.end());
    } else {
      ASSERT_NE(it, r.end());
      EXPECT_EQ(std::string(it->value()), *c.want);
    }
  }
}

TEST(Noise, PrependScript) {
  struct Case {
    const char* name;
    std::string script, want;
  };
  const Case cases[] = {
      {"plain", "a();", "\nN\na();"},
      {"directive", "'use strict';a();", "'use strict';\nN\na();"},
      {"mark, comments, directive", "\xEF\xBB\xBF/* x */\n// y\n  \"use strict\"\nb();",
       "\xEF\xBB\xBF/* x */\n// y\n  \"use strict\"\nN\n\nb();"},
      {"mark without directive", "\xEF\xBB\xBF" "c();", "\xEF\xBB\xBF\nN\nc();"},
      {"directive too late", std::string(5000, ' ') + "'use strict';", "\nN\n" + std::string(5000, ' ') + "'use strict';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prependScript(c.script, "N"), c.want);
  }
  EXPECT_NE(noiseScript(42).find("})(42);"), std::string::npos);
}

}  // namespace
}  // namespace brisel::webproxy
