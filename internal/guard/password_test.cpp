#include "internal/guard/password.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/guard/argon2id.h"

namespace brisel::guard {
namespace {

// RFC 9106, section 5.3: Argon2id with secret and associated data.
TEST(Argon2id, Rfc9106TestVector) {
  Argon2idInput in;
  const std::string password(32, '\x01'), salt(16, '\x02'), secret(8, '\x03'), ad(12, '\x04');
  in.password = password;
  in.salt = salt;
  in.secret = secret;
  in.associated_data = ad;
  in.memory_kib = 32;
  in.passes = 3;
  in.lanes = 4;
  in.key_length = 32;
  auto tag = DeriveArgon2id(in);
  ASSERT_TRUE(tag) << tag.error().Message();
  EXPECT_EQ(HexEncode(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, LibraryErrorsAreReported) {
  Argon2idInput in;
  in.password = "password";
  in.salt = "short";  // fewer than 8 bytes
  in.memory_kib = 64;
  in.passes = 1;
  in.lanes = 1;
  in.key_length = 32;
  auto tag = DeriveArgon2id(in);
  ASSERT_FALSE(tag);
  EXPECT_TRUE(HasPrefix(tag.error().Message(), "argon2id: ")) << tag.error().Message();
}

// A hash text with chosen parameters, made by the same derivation.
std::string MakeText(std::string_view password, uint32_t m, uint32_t t, uint32_t p) {
  const std::string salt = "0123456789abcdef";
  Argon2idInput in;
  in.password = password;
  in.salt = salt;
  in.memory_kib = m;
  in.passes = t;
  in.lanes = p;
  in.key_length = 32;
  std::string key = DeriveArgon2id(in).value();
  return fmt::format("$argon2id$v=19$m={},t={},p={}${}${}", m, t, p, Base64Encode(salt, false),
                     Base64Encode(key, false));
}

TEST(Hash, RoundTrip) {
  auto a = NewHash("correct horse");
  ASSERT_TRUE(a) << a.error().Message();
  auto b = NewHash("correct horse");
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b) << "a fresh salt each time";
  EXPECT_TRUE(HasPrefix(a->Text(), "$argon2id$v=19$m=65536,t=3,p=4$"));
  std::vector<std::string> parts = Split(a->Text(), "$");
  ASSERT_EQ(parts.size(), 6u);
  EXPECT_EQ(parts[4].size(), 22u) << "16-byte salt, unpadded";
  EXPECT_EQ(parts[5].size(), 43u) << "32-byte key, unpadded";
  auto d = a->decode();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->params.memory, 65536u);
  EXPECT_EQ(d->params.time, 3u);
  EXPECT_EQ(d->params.threads, 4);

  EXPECT_TRUE(a->Verify("correct horse"));
  EXPECT_TRUE(b->Verify("correct horse"));
  for (const char* wrong : {"correct horsE", "correct horse ", "", "x"}) {
    SCOPED_TRACE(wrong);
    Status st = a->Verify(wrong);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), ErrIncorrectPassword));
    EXPECT_EQ(st.error().Message(), "incorrect password");
  }
}

TEST(Hash, MinimumLengthCountsCharacters) {
  struct Case {
    std::string name, password;
    bool ok;
  };
  const Case cases[] = {
      {"seven ASCII", "1234567", false},
      {"eight ASCII", "12345678", true},
      {"eight two-byte letters", "éééééééé", true},
      {"eight three-byte letters", "€€€€€€€€", true},
      {"seven three-byte letters (21 bytes)", "€€€€€€€", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = NewHash(c.password);
    EXPECT_EQ(h.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(h->Verify(c.password));
    } else {
      EXPECT_EQ(h.error().Message(), "password must be at least 8 characters");
    }
  }
}

TEST(Hash, OtherParametersVerify) {
  Hash h(MakeText("another password", 19456, 2, 1));
  EXPECT_TRUE(h.Verify("another password"));
  EXPECT_TRUE(Is(h.Verify("another passwore").error(), ErrIncorrectPassword));
  EXPECT_TRUE(Hash(MakeText("x", 8, 1, 1)).Verify("x")) << "Verify accepts any typed password";
}

TEST(Hash, MalformedTexts) {
  const std::string good = MakeText("password", 64, 1, 1);
  const std::vector<std::string> p = Split(good, "$");
  auto with = [&](size_t i, const std::string& v) {
    std::vector<std::string> q = p;
    q[i] = v;
    return JoinStrings(q, "$");
  };
  struct Case {
    std::string name, text, want;
  };
  const Case cases[] = {
      {"empty", "", "password hash is not in argon2id format"},
      {"argon2i", with(1, "argon2i"), "password hash is not in argon2id format"},
      {"five parts", "$argon2id$v=19$m=64,t=1,p=1$" + p[4], "password hash is not in argon2id format"},
      {"seven parts", good + "$x", "password hash is not in argon2id format"},
      {"no version", with(2, "19"), "password hash has no version: expected v=<n>, got \"19\""},
      {"version not a number", with(2, "v=x"), "password hash has no version: v \"x\" is not a number that fits 32 bits"},
      {"version 16", with(2, "v=16"), "password hash uses argon2 version 16, this build supports 19"},
      {"parameters missing", with(3, "m=64,t=1"), "password hash parameters are unreadable: expected m=<n>,t=<n>,p=<n>, got \"m=64,t=1\""},
      {"parameters reordered", with(3, "t=1,m=64,p=1"), "password hash parameters are unreadable: expected m=<n>,t=<n>,p=<n>, got \"t=1,m=64,p=1\""},
      {"lanes beyond 8 bits", with(3, "m=64,t=1,p=256"), "password hash parameters are unreadable: p \"256\" is not a number that fits 8 bits"},
      {"memory beyond 32 bits", with(3, "m=4294967296,t=1,p=1"), "password hash parameters are unreadable: m \"4294967296\" is not a number that fits 32 bits"},
      {"negative", with(3, "m=-1,t=1,p=1"), "password hash parameters are unreadable: m \"-1\" is not a number that fits 32 bits"},
      {"padded salt", with(4, p[4] + "=="), "password hash salt is unreadable: illegal base64 data of length 24"},
      {"salt not base64", with(4, "!!!!"), "password hash salt is unreadable: illegal base64 data"},
      {"key not base64", with(5, "a"), "password hash is unreadable: illegal base64 data of length 1"},
      {"empty salt", with(4, ""), "password hash is empty"},
      {"empty key", with(5, ""), "password hash is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hash h(c.text);
    auto d = h.decode();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(), c.want);
    Status st = h.Verify("password");
    ASSERT_FALSE(st);
    EXPECT_FALSE(Is(st.error(), ErrIncorrectPassword)) << "a damaged hash is never a wrong password";
    EXPECT_EQ(st.error().Message(), c.want);
  }
}

TEST(Hash, UnusableParametersNeverMatch) {
  const std::string good = MakeText("password", 64, 1, 1);
  const std::vector<std::string> p = Split(good, "$");
  auto with = [&](size_t i, const std::string& v) {
    std::vector<std::string> q = p;
    q[i] = v;
    return JoinStrings(q, "$");
  };
  struct Case {
    std::string name, text;
  };
  const Case cases[] = {
      {"no passes", with(3, "m=64,t=0,p=1")},
      {"no lanes", with(3, "m=64,t=1,p=0")},
      {"too little memory for the lanes", with(3, "m=8,t=1,p=4")},
      {"more memory than allowed", with(3, "m=4194304,t=1,p=1")},
      {"short salt", with(4, Base64Encode("1234", false))},
      {"short key", with(5, Base64Encode("abc", false))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hash h(c.text);
    EXPECT_TRUE(h.decode()) << "the text itself reads";
    Status st = h.Verify("password");
    ASSERT_FALSE(st);
    EXPECT_FALSE(Is(st.error(), ErrIncorrectPassword));
    EXPECT_TRUE(HasPrefix(st.error().Message(), "password hash parameters are unusable: ")) << st.error().Message();
  }
}

}  // namespace
}  // namespace brisel::guard
