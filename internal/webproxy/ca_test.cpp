#include "internal/webproxy/ca.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "internal/base/file.h"
#include "internal/guard/acl.h"
#include "internal/platform/file_security.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/winerror.h"
#include "internal/webproxy/ossl.h"

namespace brisel::webproxy {
namespace {

namespace fs = std::filesystem;
constexpr Duration kDay = std::chrono::hours(24);

class Authority : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = machine_.Root() + "/ProgramData/Brisel"; }
  // Puts a copy of one authority made for the whole file into the folder, as
  // Create would have written it (making an RSA key is the slow part).
  Result<CA> Place() {
    static const std::pair<std::string, std::string> pems = [this] {
      const std::string tmp = machine_.Root() + "/template";
      EXPECT_TRUE(Create(tmp, t0_));
      return std::pair{ReadFile(Paths(tmp).Cert).value(), ReadFile(Paths(tmp).Key).value()};
    }();
    if (auto st = MakeDirs(dir_); !st) return Fail(st.error());
    if (auto st = guard::ReplaceSecret(Key(), pems.second); !st) return Fail(st.error());
    if (auto st = WriteFileAtomic(Cert(), pems.first); !st) return Fail(st.error());
    return Load(dir_);
  }
  std::string Key() const { return Paths(dir_).Key; }
  std::string Cert() const { return Paths(dir_).Cert; }

  platform::ScopedMachine machine_;
  std::string dir_;
  const Time t0_ = Time::Unix(Time::Now().UnixSeconds());
};

std::set<std::string> AllowedSids(const std::string& path) {
  auto sd = platform::GetFileSecurity(path);
  EXPECT_TRUE(sd) << sd.error().Message();
  std::set<std::string> out;
  if (sd && sd->dacl) {
    for (const auto& ace : *sd->dacl) out.insert(ace.sid.String());
  }
  return out;
}

TEST_F(Authority, CreatedOnceThenLoadedWithItsProfile) {
  auto first = LoadOrCreate(dir_, t0_);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(first->Created);
  EXPECT_TRUE(first->Renewed.empty());
  ASSERT_TRUE(FileExists(Cert()) && FileExists(Key()));

  // The key admits Administrators, SYSTEM and the running account only.
  std::set<std::string> want{"S-1-5-32-544", "S-1-5-18"};
  want.insert(platform::CurrentAccount()->sid.String());
  EXPECT_EQ(AllowedSids(Key()), want);
  EXPECT_EQ(KeyReadableByUsers(dir_).value_or(true), false);

  auto second = LoadOrCreate(dir_, t0_);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_FALSE(second->Created);
  EXPECT_EQ(second->Authority.DER, first->Authority.DER);

  X509* c = second->Authority.Cert.get();
  EXPECT_EQ(ossl::SubjectCN(c), "Brisel Web Filter");
  EXPECT_EQ(X509_check_ca(c), 1);
  EXPECT_EQ(X509_get_pathlen(c), 0);
  EXPECT_EQ(X509_get_key_usage(c), uint32_t{KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN | KU_CRL_SIGN});
  EXPECT_EQ(X509_get_extended_key_usage(c), uint32_t{XKU_SSL_SERVER});
  EXPECT_EQ(EVP_PKEY_get_bits(second->Authority.Key.get()), 2048);
  EXPECT_EQ(sorted(ossl::ExcludedDNS(c)), caExcluded());
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(c), t0_.Add(kDay * 365).UnixSeconds()), 0);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(c), t0_.UnixSeconds() - 3600), 0);
  EXPECT_EQ(stale(second->Authority, t0_), "");
}

TEST_F(Authority, SerialIsNeverZero) {
  for (int i = 0; i < 2000; ++i) {
    auto s = ossl::RandomSerial();
    ASSERT_TRUE(s);
    ASSERT_FALSE(BN_is_zero(s->get()));
    ASSERT_LE(BN_num_bits(s->get()), 129);
  }
  auto ca = Create(dir_, t0_);
  ASSERT_TRUE(ca) << ca.error().Message();
  EXPECT_NE(ASN1_INTEGER_get(X509_get0_serialNumber(ca->Cert.get())), 0);
}

// When an existing authority is kept and when it is made anew.
TEST_F(Authority, RenewalTable) {
  const platform::Sid named = platform::LocalAccountSid(1001);
  auto set_list = [this](const std::string& entries) {
    auto sd = platform::ParseSddl("D:P(A;;FA;;;BA)(A;;FA;;;SY)" + entries);
    ASSERT_TRUE(sd);
    ASSERT_TRUE(platform::SetFileDacl(Key(), *sd->dacl, true));
  };
  std::vector<std::string> one_fewer = caExcluded();
  one_fewer.pop_back();
  std::vector<std::string> one_more = caExcluded();
  one_more.push_back("example.bank");
  struct Case {
    std::string name;
    std::vector<std::string> excluded;  // what the earlier authority was made with
    Duration later;                     // when LoadOrCreate runs, after t0
    std::function<void()> change;       // what happened to the files meanwhile
    bool want_created;
    std::string want_reason;  // the start of LoadedCA::Renewed
  };
  const Case cases[] = {
      {"31 days left", caExcluded(), kDay * (365 - 31), nullptr, false, ""},
      {"29 days left", caExcluded(), kDay * (365 - 29), nullptr, true, "it ends within 30 days"},
      {"an exclusion missing", one_fewer, {}, nullptr, true, "its excluded names differ"},
      {"an exclusion more", one_more, {}, nullptr, true, "its excluded names differ"},
      {"Users may read", caExcluded(), {}, [&] { set_list("(A;;FR;;;BU)"); }, true, "its key is readable"},
      {"Everyone may read", caExcluded(), {}, [&] { set_list("(A;;GR;;;WD)"); }, true, "its key is readable"},
      {"Authenticated Users may read", caExcluded(), {}, [&] { set_list("(A;;FR;;;AU)"); }, true,
       "its key is readable"},
      {"INTERACTIVE may read", caExcluded(), {}, [&] { set_list("(A;;0x1;;;IU)"); }, true, "its key is readable"},
      {"a named account has full control", caExcluded(), {}, [&] { set_list("(A;;FA;;;" + named.String() + ")"); },
       true, "its key is readable"},
      {"Users may change the list", caExcluded(), {}, [&] { set_list("(A;;WD;;;BU)"); }, true,
       "its key is readable"},
      {"an owner outside the trusted accounts", caExcluded(), {},
       [&] { ASSERT_TRUE(platform::SetFileOwner(Key(), named)); }, true, "its key is readable"},
      {"no access list at all", caExcluded(), {}, [&] { ASSERT_TRUE(platform::SetFileNullDacl(Key())); }, true,
       "its key is readable"},
      {"the file's own mode lets others read it", caExcluded(), {},
       [&] { fs::permissions(Key(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add); },
       true, "its key is readable"},
      {"the file's own mode lets the group write it", caExcluded(), {},
       [&] { fs::permissions(Key(), fs::perms::group_write, fs::perm_options::add); }, true, "its key is readable"},
      {"Users denied, nothing granted to others", caExcluded(), {}, [&] { set_list("(D;;FA;;;BU)"); }, false, ""},
      {"Users may only add data", caExcluded(), {}, [&] { set_list("(A;;0x4;;;BU)"); }, false, ""},
      {"entries for later files only", caExcluded(), {}, [&] { set_list("(A;OIIO;FR;;;BU)"); }, false, ""},
      {"the list cannot be read", caExcluded(), {},
       [&] { ASSERT_TRUE(platform::script::FailWith("GetFileSecurity", platform::kErrorAccessDenied, Key())); },
       true, "its key's permissions could not be checked: reading the key's permissions: "},
      {"only the certificate left", caExcluded(), {}, [&] { fs::remove(Key()); }, true, ""},
      {"a key of another authority", caExcluded(), {},
       [&] {
         ossl::PKeyPtr other(EVP_RSA_gen(2048));
         ASSERT_TRUE(WriteFileAtomic(Key(), ossl::EncodePEM("RSA PRIVATE KEY", *ossl::RSAKeyDER(other.get()))));
       },
       true, "its key does not belong to its certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    auto made = c.excluded == caExcluded() ? Place() : createWith(dir_, t0_, c.excluded);
    ASSERT_TRUE(made) << made.error().Message();
    if (c.change) c.change();
    auto got = LoadOrCreate(dir_, t0_.Add(c.later));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Created, c.want_created);
    EXPECT_TRUE(got->Renewed.starts_with(c.want_reason)) << got->Renewed;
    EXPECT_EQ(got->Authority.DER == made->DER, !c.want_created);
    auto again = Load(dir_);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(again->DER, got->Authority.DER) << "what is returned is what is stored";
    if (c.want_created) {
      EXPECT_FALSE(KeyReadableByUsers(dir_).value_or(true)) << "a new key is private";
    }
  }
  ASSERT_TRUE(platform::script::ClearFailures());
}

TEST_F(Authority, DamagedFilesAreReportedAndKept) {
  struct Case {
    std::string name, file_suffix, content, want;
  };
  const Case cases[] = {
      {"key not PEM", ".key", "not a key\n", "the stored web filter authority is not valid PEM"},
      {"certificate not PEM", ".crt", "-----BEGIN CERT", "the stored web filter authority is not valid PEM"},
      {"certificate not X.509", ".crt", ossl::EncodePEM("CERTIFICATE", "junk"), "parsing the authority certificate: "},
      {"key not RSA", ".key", ossl::EncodePEM("RSA PRIVATE KEY", "junk"), "parsing the authority key: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    ASSERT_TRUE(Place());
    const std::string path = dir_ + "/web-filter-ca" + c.file_suffix;
    ASSERT_TRUE(WriteFileAtomic(path, c.content));
    const std::string cert_before = ReadFile(Cert()).value(), key_before = ReadFile(Key()).value();
    auto got = LoadOrCreate(dir_, t0_);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
    EXPECT_EQ(ReadFile(Cert()).value(), cert_before);
    EXPECT_EQ(ReadFile(Key()).value(), key_before);
  }
}

TEST_F(Authority, MissingFilesAndRemoval) {
  auto none = Load(dir_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNoAuthority));
  EXPECT_EQ(RemoveFiles(dir_).value(), std::vector<std::string>{});
  ASSERT_TRUE(MakeDirs(dir_));
  ASSERT_TRUE(WriteFileAtomic(Key(), "unreadable as a key"));
  none = Load(dir_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNoAuthority)) << "the key is not read without a certificate";
  ASSERT_TRUE(Create(dir_, t0_));
  EXPECT_EQ(RemoveFiles(dir_).value(), (std::vector<std::string>{Key(), Cert()}));
  EXPECT_FALSE(FileExists(Key()) || FileExists(Cert()));
}

// A renewal replaces both files by rename: a reader of the old certificate
// keeps a whole file, and no temporary is left, so no moment offers a torn
// certificate that would keep the filter from starting.
TEST_F(Authority, RenewalReplacesFilesWhole) {
  auto old = Create(dir_, t0_);
  ASSERT_TRUE(old);
  const std::string old_pem = ReadFile(Cert()).value();
  int fd = open(Cert().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat before;
  ASSERT_EQ(fstat(fd, &before), 0);
  auto renewed = LoadOrCreate(dir_, t0_.Add(kDay * 340));
  ASSERT_TRUE(renewed && renewed->Created);
  std::string seen(old_pem.size() + 16, '\0');
  ssize_t n = pread(fd, seen.data(), seen.size(), 0);
  close(fd);
  seen.resize(n < 0 ? 0 : static_cast<size_t>(n));
  EXPECT_EQ(seen, old_pem) << "the old certificate was written over in place";
  struct stat after;
  ASSERT_EQ(stat(Cert().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0644u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"web-filter-ca.crt", "web-filter-ca.key"}));
}

}  // namespace
}  // namespace brisel::webproxy
