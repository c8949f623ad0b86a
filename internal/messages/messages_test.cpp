#include "internal/messages/messages.h"

#include <gtest/gtest.h>

#include "internal/feedsig/test_key.h"

namespace brisel::messages {
namespace {

using feedsig::testing::TestKey;

// A file of this body signed by key.
std::string Signed(const TestKey& key, std::string_view body, std::string_view headerEnd = "\n") {
  return fmt::format("{}{}{}\n{}", kHeader, headerEnd, key.SignLine(fmt::format("{}\n{}", kHeader, body)), body);
}

std::string Body(const std::vector<Message>& ms, std::string_view published = "2026-12-14T10:00:00Z") {
  std::string list;
  for (const Message& m : ms) list += (list.empty() ? "" : ",") + ToJSON(m);
  return fmt::format(R"({{"published":"{}","messages":[{}],"extra":1}})", published, list);
}

Message Good(std::string id = "welcome") {
  Message m;
  m.ID = std::move(id);
  m.Level = "info";
  m.Title = "Hello";
  m.Until = "2026-12-31";
  return m;
}

TEST(Messages, Parse) {
  TestKey key;
  const std::string body = Body({Good()});
  // wantErr: the error's whole text, or its beginning when it ends in "…".
  struct Case {
    std::string name, file, wantErr;
  } cases[] = {
      {"as signed", Signed(key, body), ""},
      {"a carriage return after the header", Signed(key, body, "\r\n"), ""},
      {"blanks around the signature", fmt::format("{}\n  {}\t\n{}", kHeader, key.SignLine(fmt::format("{}\n{}", kHeader, body)), body), ""},
      {"signed with the carriage return",
       fmt::format("{}\r\n{}\n{}", kHeader, key.SignLine(fmt::format("{}\r\n{}", kHeader, body)), body),
       "the messages file's signature does not verify"},
      {"no line feed", std::string(kHeader), "the messages file is malformed: it does not start with \"BRISEL-MESSAGES-1\""},
      {"another header", "BRISEL-MESSAGES-2\nX\n{}", "the messages file is malformed: it does not start with \"BRISEL-MESSAGES-1\""},
      {"no body", std::string(kHeader) + "\nABC", "the messages file is malformed: no body after the signature"},
      {"short signature", std::string(kHeader) + "\nABC\n" + body, "the messages file is malformed: the signature line"},
      {"signed by another key", Signed(TestKey(), body), "the messages file's signature does not verify"},
      {"not JSON", Signed(key, "{"), "the messages file is malformed: [json.exception.parse_error…"},
      {"a list, not an object", Signed(key, "[]"), "the messages file is malformed: the body is a JSON array, not an object"},
      {"no published time", Signed(key, R"({"messages":[]})"), "the messages file is malformed: no published time"},
      {"zero published time", Signed(key, Body({}, "0001-01-01T00:00:00Z")), "the messages file is malformed: no published time"},
      {"messages not a list", Signed(key, R"({"published":"2026-12-14T10:00:00Z","messages":{}})"),
       "the messages file is malformed: \"messages\" is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.file, key.Public());
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      const std::string_view ellipsis = "…";
      if (c.wantErr.ends_with(ellipsis)) {
        const std::string head = c.wantErr.substr(0, c.wantErr.size() - ellipsis.size());
        EXPECT_TRUE(got.error().Message().starts_with(head)) << got.error().Message();
      } else {
        EXPECT_EQ(got.error().Message(), c.wantErr);
      }
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Published, Time::UTC(2026, 12, 14, 10));
    EXPECT_EQ(got->Messages, std::vector<Message>{Good()});
  }
}

TEST(Messages, OneChangedByteRefused) {
  TestKey key;
  std::string file = Signed(key, Body({Good()}));
  ASSERT_TRUE(Parse(file, key.Public()).has_value());
  file[file.find("Hello")] = 'J';
  auto got = Parse(file, key.Public());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), ErrSignature));
}

TEST(Messages, Valid) {
  auto with = [](auto edit) {
    Message m = Good();
    edit(m);
    return m;
  };
  const std::string a = "\xC3\xA4";  // one code point, two bytes
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
  };
  struct Case {
    std::string name;
    Message m;
    bool want;
  } cases[] = {
      {"plain", Good(), true},
      {"everything set", with([&](Message& m) {
         m = Message{"n-1", "urgent", "T", "B", std::string(kSite) + "news?id=1", "Read", "2026-12-01", "2026-12-31",
                     "1.0.2", "1.0.0"};
       }), true},
      {"id of 64", with([](Message& m) { m.ID = "a" + std::string(63, '-'); }), true},
      {"id of 65", with([](Message& m) { m.ID = std::string(65, 'a'); }), false},
      {"id starting with a hyphen", with([](Message& m) { m.ID = "-a"; }), false},
      {"id in upper case", with([](Message& m) { m.ID = "News"; }), false},
      {"empty id", with([](Message& m) { m.ID = ""; }), false},
      {"level warning", with([](Message& m) { m.Level = "warning"; }), false},
      {"empty title", with([](Message& m) { m.Title = ""; }), false},
      {"title of 80 code points", with([&](Message& m) { m.Title = repeat(a, 80); }), true},
      {"title of 81 code points", with([&](Message& m) { m.Title = repeat(a, 81); }), false},
      {"body of 600 code points", with([&](Message& m) { m.Body = repeat(a, 600); }), true},
      {"body of 601", with([&](Message& m) { m.Body = std::string(601, 'b'); }), false},
      {"link text of 30 code points", with([&](Message& m) { m.LinkText = repeat(a, 30); }), true},
      {"link text of 31", with([&](Message& m) { m.LinkText = std::string(31, 'b'); }), false},
      {"link elsewhere", with([](Message& m) { m.Link = "https://example.com/"; }), false},
      {"link on a look-alike host", with([](Message& m) { m.Link = std::string(kSite).substr(0, kSite.size() - 1) + ".evil/"; }), false},
      {"plain http link", with([](Message& m) { m.Link = "http://brisel.app/"; }), false},
      {"link of 300 bytes", with([](Message& m) { m.Link = std::string(kSite) + std::string(300 - kSite.size(), 'x'); }), true},
      {"link of 301 bytes", with([](Message& m) { m.Link = std::string(kSite) + std::string(301 - kSite.size(), 'x'); }), false},
      {"link with a blank", with([](Message& m) { m.Link = std::string(kSite) + "a b"; }), false},
      {"link with a quote", with([](Message& m) { m.Link = std::string(kSite) + "a\"b"; }), false},
      {"link with an apostrophe", with([](Message& m) { m.Link = std::string(kSite) + "a'b"; }), false},
      {"link with a bracket", with([](Message& m) { m.Link = std::string(kSite) + "<b>"; }), false},
      {"link with a backslash", with([](Message& m) { m.Link = std::string(kSite) + "a\\b"; }), false},
      {"link with a tab", with([](Message& m) { m.Link = std::string(kSite) + "a\tb"; }), false},
      {"link with a line feed", with([](Message& m) { m.Link = std::string(kSite) + "a\nb"; }), false},
      {"no until", with([](Message& m) { m.Until = ""; }), false},
      {"until not a day", with([](Message& m) { m.Until = "2026-02-30"; }), false},
      {"from after until", with([](Message& m) { m.From = "2027-01-01"; }), false},
      {"from on until", with([](Message& m) { m.From = "2026-12-31"; }), true},
      {"from not a day", with([](Message& m) { m.From = "tomorrow"; }), false},
      {"olderThan of two parts", with([](Message& m) { m.OlderThan = "1.2"; }), false},
      {"fromVersion of five digits", with([](Message& m) { m.FromVersion = "10000.0.0"; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid(c.m), c.want);
  }
}

TEST(Messages, DuplicatesAndInvalidOnesDropped) {
  TestKey key;
  Message second = Good("welcome");
  second.Title = "Second";
  Message invalid = Good("news");
  invalid.Level = "loud";
  Message news = Good("news");
  news.Title = "News";
  auto got = Parse(Signed(key, Body({Good(), second, invalid, news})), key.Public());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Messages, (std::vector<Message>{Good(), news}));
  // A field of another kind spoils the whole file, as any JSON error does.
  auto typed = Parse(Signed(key, R"({"published":"2026-12-14T10:00:00Z","messages":[{"id":5}]})"), key.Public());
  ASSERT_FALSE(typed.has_value());
  EXPECT_TRUE(Is(typed.error(), ErrMalformed));
}

TEST(Messages, OptionalKeysLeftOutWhenWritten) {
  EXPECT_EQ(ToJSON(Good()), R"({"id":"welcome","level":"info","title":"Hello","until":"2026-12-31"})");
}

}  // namespace
}  // namespace brisel::messages
