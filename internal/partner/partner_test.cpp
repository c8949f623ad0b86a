#include "internal/partner/partner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/guard/password.h"
#include "internal/partner/gate.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"
#include "internal/testsupport/children.h"

namespace brisel::partner {
namespace {

// The RFC 6238 secret "12345678901234567890" in base32.
constexpr char kRFCSecret[] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

std::string keyBytes() { return "12345678901234567890"; }

TEST(PartnerCodes, RFC6238Vectors) {
  struct Case {
    int64_t unix;
    std::string want;  // the low six digits of the RFC's eight
  };
  for (const Case& c : std::vector<Case>{{59, "287082"},
                                         {1111111109, "081804"},
                                         {1111111111, "050471"},
                                         {1234567890, "005924"},
                                         {2000000000, "279037"},
                                         {20000000000, "353130"}}) {
    SCOPED_TRACE(c.unix);
    EXPECT_EQ(CodeAt(keyBytes(), c.unix / 30), c.want);
    int64_t step = 0;
    EXPECT_TRUE(Match(kRFCSecret, c.want, Time::Unix(c.unix), &step));
    EXPECT_EQ(step, c.unix / 30);
  }
}

TEST(PartnerCodes, MatchCleansTheCode) {
  Time now = Time::Unix(1111111111);
  struct Case {
    std::string name, code;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{"plain", "050471", true},
                                         {"blank in the middle", "050 471", true},
                                         {"dash in the middle", "050-471", true},
                                         {"blanks around", "  050471 ", true},
                                         {"dot", "050.471", false},
                                         {"five digits", "05047", false},
                                         {"next step", CodeAt(keyBytes(), 1111111111 / 30 + 1), true},
                                         {"two steps ahead", CodeAt(keyBytes(), 1111111111 / 30 + 2), false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Match(kRFCSecret, c.code, now, nullptr), c.want);
  }
}

TEST(PartnerCodes, SecretsAndIdentifiers) {
  EXPECT_FALSE(ID("AAAAAAAAAAAAAAA").has_value()) << "15 characters are 9 bytes";
  EXPECT_EQ(ID("AAAAAAAAAAAAAAA").error().Message(), "not a partner key");
  auto id = ID("AAAAAAAAAAAAAAAA");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 16u);
  EXPECT_EQ(ID(" gezd gnbv gy3t qojq gezd gnbv gy3t qojq== ").value(), ID(kRFCSecret).value());
  auto s = NewSecret();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 32u);
  auto codes = NewBackupCodes();
  ASSERT_TRUE(codes);
  ASSERT_EQ(codes->first.size(), 8u);
  for (size_t i = 0; i < 8; i++) {
    EXPECT_EQ(codes->first[i].size(), 9u);
    EXPECT_EQ(codes->first[i][4], '-');
    EXPECT_EQ(codes->first[i].find_first_of("ILOU01"), std::string::npos);
    EXPECT_EQ(codes->second[i], hashCode(codes->first[i]));
  }
  EXPECT_EQ(URI("ABC", "my PC"),
            "otpauth://totp/Brisel:my%20PC?algorithm=SHA1&digits=6&issuer=Brisel&period=30&secret=ABC");
}

TEST(PartnerCodes, QRSVGMatchesTheGoldenPicture) {
  auto svg = QRSVG(URI(kRFCSecret, "this PC"));
  ASSERT_TRUE(svg);
  std::string file = std::string(BRISEL_SOURCE_DIR) + "/internal/partner/testdata/qr-rfc-secret.svg";
  // BRISEL_UPDATE_GOLDEN=1 rewrites the picture after a deliberate change.
  if (getenv("BRISEL_UPDATE_GOLDEN")) {
    ASSERT_TRUE(WriteFileAtomic(file, *svg));
  }
  auto golden = ReadFile(file);
  ASSERT_TRUE(golden);
  EXPECT_EQ(*svg, *golden);
  // A 45-module code (version 7) sits in a quiet zone of 4 on each side;
  // its first row starts with the seven dark modules of a finder pattern.
  EXPECT_NE(svg->find("viewBox=\"0 0 53 53\""), std::string::npos);
  EXPECT_NE(svg->find("d=\"M4 4h1v1h-1zM5 4h1v1h-1zM6 4h1v1h-1zM7 4h1v1h-1zM8 4h1v1h-1zM9 4h1v1h-1zM10 4h1v1h-1zM12 4"),
            std::string::npos);
}

class PartnerKey : public ::testing::Test {
 protected:
  void SetUp() override {
    key_.ID = ID(kRFCSecret).value();
    key_.Secret = kRFCSecret;
    auto codes = NewBackupCodes().value();
    backup_ = codes.first;
    key_.Backup = codes.second;
    path_ = dir_.Path("partner-key.json");
    ASSERT_TRUE(Write(path_, key_));
  }
  Key read() { return Read(path_).value(); }
  Status check(std::string_view code, Time now) { return Check(path_, key_.ID, code, now); }
  std::string codeAt(Time t, int64_t delta = 0) { return CodeAt(keyBytes(), t.UnixSeconds() / 30 + delta); }

  platform::ScopedMachine machine_;
  testsupport::TempDir dir_{"partner"};
  Key key_;
  std::vector<std::string> backup_;
  std::string path_;
  Time now_ = Time::Unix(1800000000);
};

TEST_F(PartnerKey, AStepIsNeverAcceptedTwice) {
  ASSERT_TRUE(check(codeAt(now_, 1), now_)) << "the next step is accepted";
  EXPECT_EQ(read().LastStep, now_.UnixSeconds() / 30 + 1);
  EXPECT_TRUE(check(codeAt(now_, 1), now_ + Minute)) << "the same code within the grace";
  auto st = check(codeAt(now_), now_);
  ASSERT_FALSE(st) << "a step below the last accepted one";
  EXPECT_EQ(st.error().Message(), "that code is not correct");
  EXPECT_TRUE(Is(st.error(), guard::ErrIncorrectPassword));
  // Another code accepted ends the grace of the first, which is then refused
  // even within its window.
  ASSERT_TRUE(check(backup_[0], now_ + Second * 10));
  EXPECT_FALSE(check(codeAt(now_, 1), now_ + Second * 10));
}

TEST_F(PartnerKey, BackupCodesWorkOnceWithTheGrace) {
  std::string lower = backup_[2];
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  lower.erase(4, 1);
  ASSERT_TRUE(check(lower, now_));
  EXPECT_EQ(read().Backup.size(), 7u);
  EXPECT_TRUE(check(backup_[2], now_ + Minute * 14)) << "within 15 minutes";
  EXPECT_FALSE(check(backup_[2], now_ + Minute * 16)) << "used up";
}

TEST_F(PartnerKey, TenWrongCodesLockForFifteenMinutes) {
  for (int i = 0; i < 9; i++) ASSERT_FALSE(check("000000", now_));
  EXPECT_EQ(read().Failures, 9);
  ASSERT_TRUE(check(codeAt(now_), now_));
  EXPECT_EQ(read().Failures, 0);
  Time t = now_ + Minute * 20;  // past the grace
  for (int i = 0; i < 10; i++) {
    auto st = check("000000", t);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "that code is not correct");
  }
  auto locked = check(codeAt(t), t);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().Message(), "too many wrong codes in a row; Brisel takes another in 15 minutes");
  EXPECT_TRUE(Is(locked.error(), guard::ErrIncorrectPassword));
  Time later = t + Minute * 15;
  EXPECT_TRUE(check(codeAt(later), later));
  EXPECT_EQ(read().Failures, 0);
}

TEST_F(PartnerKey, MissingDamagedOrForeignKey) {
  const std::string noKey =
      "this computer has no key for its accountability partner; removing the partner, which waits a week, is the "
      "way out";
  EXPECT_EQ(Check(path_, "0123456789abcdef", codeAt(now_), now_).error().Message(), noKey);
  EXPECT_EQ(Check(dir_.Path("none.json"), key_.ID, codeAt(now_), now_).error().Message(), noKey);
  ASSERT_TRUE(WriteFileAtomic(path_, "{"));
  EXPECT_EQ(check(codeAt(now_), now_).error().Message().rfind("the partner key file is damaged: ", 0), 0u);
  EXPECT_EQ(ReadFile(path_ + ".damaged").value_or(""), "{") << "kept aside for a look, not written over";
  EXPECT_EQ(check(codeAt(now_), now_).error().Message(), noKey);
}

// A check that meets a damaged key says where the key was kept; a reader
// only reports the damage and leaves the file.
TEST_F(PartnerKey, ADamagedKeyIsMovedAsideByACheck) {
  ASSERT_TRUE(WriteFileAtomic(path_, "[\"not a key\"]"));
  auto read = Read(path_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "the partner key file is damaged: want a JSON object");
  EXPECT_TRUE(FileExists(path_));
  auto st = check(codeAt(now_), now_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "the partner key file is damaged: want a JSON object; it was moved aside to " +
                                      Quote(path_ + ".damaged"));
  EXPECT_FALSE(FileExists(path_));
}

// A key as the earlier writer left it (indented, one final new line) is
// read, and written back in the same bytes, private.
TEST_F(PartnerKey, AKeyWrittenBeforeTheLockIsReadAndWrittenTheSame) {
  const std::string earlier = "{\n  \"id\": \"" + key_.ID + "\",\n  \"secret\": \"" + kRFCSecret +
                              "\",\n  \"failures\": 2\n}\n";
  ASSERT_TRUE(WriteFileAtomic(path_, earlier));
  Key k = read();
  EXPECT_EQ(k.ID, key_.ID);
  EXPECT_EQ(k.Failures, 2);
  ASSERT_TRUE(Write(path_, k));
  EXPECT_EQ(ReadFile(path_).value_or(""), earlier);
  EXPECT_TRUE(guard::IsPrivate(path_).value_or(false));
}

// Checks in several processes at once are serialised by the lock file: no
// wrong code goes uncounted and each backup code is taken off exactly once.
TEST_F(PartnerKey, ConcurrentChecksLoseNothing) {
  std::vector<pid_t> kids;
  ASSERT_TRUE(testsupport::OnlyThread()) << "the children run real code";
  for (int i = 0; i < 6; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = i < 3 ? !check("000000", now_) : static_cast<bool>(check(backup_[i], now_));
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Key k = read();
  EXPECT_EQ(k.Backup.size(), 5u) << "three backup codes used, none put back";
  for (int i = 3; i < 6; i++) {
    EXPECT_EQ(std::count(k.Backup.begin(), k.Backup.end(), hashCode(backup_[i])), 0);
  }
}

TEST_F(PartnerKey, UnlockPicksPartnerOrPassword) {
  config::Protection p;
  p.PasswordHash = guard::NewHash("correct horse").value().Text();
  EXPECT_TRUE(Unlock(path_, "correct horse", now_, p));
  EXPECT_TRUE(Is(Unlock(path_, "", now_, p).error(), ErrNoPassword));
  EXPECT_TRUE(Is(Unlock(path_, "  ", now_, p).error(), guard::ErrIncorrectPassword)) << "blanks are a password";
  EXPECT_EQ(Prompt(p), "Settings password: ");
  p.Partner.Name = " Sam ";
  p.Partner.Key = key_.ID;
  EXPECT_EQ(Prompt(p), "Code from Sam's phone: ");
  EXPECT_TRUE(Is(Unlock(path_, "  ", now_, p).error(), ErrNoPassword));
  auto st = Unlock(path_, "correct horse", now_, p);
  EXPECT_TRUE(Is(st.error(), guard::ErrIncorrectPassword)) << "the password does not count";
  EXPECT_EQ(read().Failures, 1);
  EXPECT_TRUE(Unlock(path_, codeAt(now_), now_, p));
  EXPECT_TRUE(Unlock(path_, "", now_, config::Protection{})) << "nothing set asks nothing";
}

// Under a partner each road asks its own key of a change of the password:
// an edit may not clear it along with a weakening, the password commands
// take the partner's code, the window's own change the stored password.
// A record that changes anything more meets the road of any edit.
TEST_F(PartnerKey, GateRoadsUnderAPartner) {
  config::Config cur = config::Default();
  cur.Protection.PasswordHash = guard::NewHash("correct horse").value().Text();
  cur.Protection.Partner = {"Sam", key_.ID, now_};
  config::Config cleared = cur;
  cleared.Protection.PasswordHash.clear();
  config::Config more = cleared;
  more.Filtering.Enabled = false;
  const std::string code = codeAt(now_);
  struct Case {
    const char* name;
    Road road;
    const config::Config& next;
    std::string typed;
    const ErrorKind* want;  // null: passes
  };
  const Case cases[] = {
      {"an edit, with the password", Road::kChange, cleared, "correct horse", &ErrPasswordUnderPartner},
      {"the commands, with the password", Road::kKeyInForce, cleared, "correct horse", &guard::ErrIncorrectPassword},
      {"the commands, with the code", Road::kKeyInForce, cleared, code, nullptr},
      {"the window, with the code", Road::kStoredPassword, cleared, code, &guard::ErrIncorrectPassword},
      {"the window, with the password", Road::kStoredPassword, cleared, "correct horse", nullptr},
      {"the window, with nothing", Road::kStoredPassword, cleared, "", &ErrNoPassword},
      {"the window, changing more", Road::kStoredPassword, more, "correct horse", &ErrPasswordUnderPartner},
      {"the commands, changing more", Road::kKeyInForce, more, code, &ErrPasswordUnderPartner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(GateAsks(cur, c.next, now_, c.road));
    Status st = Gate(path_, cur, c.next, c.typed, now_, c.road);
    if (c.want == nullptr) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), *c.want)) << st.error().Message();
    }
  }
}

TEST_F(PartnerKey, ReleaseWindowAndTheFileAlwaysGoes) {
  config::Protection p;
  std::string rel = dir_.Path("partner-release.json");
  EXPECT_TRUE(Release(rel, path_, "123456", now_, p));
  EXPECT_FALSE(FileExists(rel)) << "no partner, no record";
  p.Partner = {"Sam", key_.ID, {}};
  EXPECT_TRUE(Is(Release(rel, path_, " ", now_, p).error(), ErrNoPassword));
  ASSERT_TRUE(Release(rel, path_, " " + codeAt(now_) + " ", now_, p));
  auto j = ParseJSON(ReadFile(rel).value()).value();
  EXPECT_EQ(j["code"], codeAt(now_));
  struct Case {
    std::string name;
    Duration offset;  // now - at
    bool want;
  };
  for (const Case& c : std::vector<Case>{{"120 s after", Second * 120, true},
                                         {"121 s after", Second * 121, false},
                                         {"60 s before", -Second * 60, true},
                                         {"61 s before", -Second * 61, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Release(rel, path_, codeAt(now_), now_, p));
    EXPECT_EQ(Released(rel, path_, now_ + c.offset, p), c.want);
    EXPECT_FALSE(FileExists(rel)) << "deleted whatever the outcome";
  }
  config::Protection other = p;
  other.Partner.Key = "0123456789abcdef";
  ASSERT_TRUE(Release(rel, path_, codeAt(now_), now_, p));
  EXPECT_FALSE(Released(rel, path_, now_, other));
  EXPECT_FALSE(FileExists(rel));
}

}  // namespace
}  // namespace brisel::partner
