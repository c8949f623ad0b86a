#include "internal/webproxy/issuer.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <thread>

#include "internal/base/file.h"
#include "internal/platform/sim_testing.h"
#include "internal/webproxy/handshake_testing.h"
#include "internal/webproxy/ossl.h"

namespace brisel::webproxy {

struct IssuerTestAccess {
  static void Store(Issuer& i, const std::string& host, Issuer::CertPtr cert, Time now) {
    std::lock_guard lock(i.mu_);
    i.store(host, std::move(cert), now);
  }
};

namespace {

// One authority for the whole file: making an RSA key is the slow part.
class Issuing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_ = new platform::ScopedMachine();
    auto ca = Create(machine_->Root() + "/ca");
    ASSERT_TRUE(ca) << ca.error().Message();
    ca_ = new CA(*ca);
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete machine_;
  }
  std::unique_ptr<Issuer> New(Issuer::Clock clock = {}) {
    auto i = newIssuer(*ca_, std::move(clock));
    EXPECT_TRUE(i) << i.error().Message();
    return std::move(*i);
  }
  static std::string PEM(X509* cert) { return ossl::EncodePEM("CERTIFICATE", ossl::CertDER(cert).value()); }

  static inline platform::ScopedMachine* machine_ = nullptr;
  static inline CA* ca_ = nullptr;
};

struct SanSeen {
  std::vector<std::string> dns;
  std::vector<std::string> ip;  // raw bytes
};
SanSeen SansOf(X509* cert) {
  SanSeen out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    const ASN1_STRING* s = gn->type == GEN_DNS ? gn->d.dNSName : gn->d.iPAddress;
    std::string v(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
    (gn->type == GEN_DNS ? out.dns : out.ip).push_back(v);
  }
  GENERAL_NAMES_free(names);
  return out;
}

TEST_F(Issuing, NamesAddressesAndChain) {
  auto issuer = New();
  struct Case {
    std::string name, host, want_cn;
    std::vector<std::string> want_dns;
    std::vector<std::string> want_ip;
  };
  const Case cases[] = {
      {"a DNS name", "example.org", "example.org", {"example.org"}, {}},
      {"case and trailing dot", "WWW.Example.ORG.", "www.example.org", {"www.example.org"}, {}},
      {"IPv4", "192.0.2.7", "192.0.2.7", {}, {std::string("\xc0\x00\x02\x07", 4)}},
      {"IPv6 in brackets", "[2001:db8::1]", "[2001:db8::1]", {},
       {std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = issuer->get(c.host);
    ASSERT_TRUE(got) << got.error().Message();
    const SiteCert& sc = **got;
    EXPECT_EQ(ossl::SubjectCN(sc.Leaf.get()), c.want_cn);
    SanSeen san = SansOf(sc.Leaf.get());
    EXPECT_EQ(san.dns, c.want_dns);
    EXPECT_EQ(san.ip, c.want_ip);
    // The chain is the site certificate and the authority's stored bytes.
    EXPECT_EQ(ossl::CertDER(sc.Authority.get()).value(), ca_->DER);
    EXPECT_EQ(X509_verify(sc.Leaf.get(), X509_get0_pubkey(sc.Authority.get())), 1);
    EXPECT_EQ(X509_get_key_usage(sc.Leaf.get()), uint32_t{KU_DIGITAL_SIGNATURE});
    EXPECT_EQ(X509_get_extended_key_usage(sc.Leaf.get()), uint32_t{XKU_SSL_SERVER});
    EXPECT_EQ(X509_check_ca(sc.Leaf.get()), 0);
    EXPECT_EQ(EVP_PKEY_get_base_id(sc.Key.get()), EVP_PKEY_EC);
  }
  EXPECT_EQ(issuer->get("www.example.org")->get(), issuer->get("www.EXAMPLE.org.")->get()) << "one cache entry";
  auto empty = issuer->get(".");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no host name to issue a certificate for");
  auto none = newIssuer(CA{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no authority to sign site certificates with");
}

// A real TLS client that trusts only the authority accepts the site's chain
// of exactly two certificates.
TEST_F(Issuing, HandshakeWithATrustingClient) {
  auto issuer = New();
  auto server = testing::ServerContext(issuer.get());
  auto client = testing::ClientContext(*ca_);
  for (const std::string name : {"example.org", "shop.example.net"}) {
    SCOPED_TRACE(name);
    auto r = testing::Handshake(server.get(), client.get(), name);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.verify, X509_V_OK);
    EXPECT_EQ(r.chain, 2);
    EXPECT_EQ(r.subject_cn, name);
  }
}

TEST_F(Issuing, ReusedUntil23Hours) {
  std::mutex mu;
  Time now = Time::Unix(Time::Now().UnixSeconds());
  auto issuer = New([&] {
    std::lock_guard lock(mu);
    return now;
  });
  auto first = issuer->get("example.org").value();
  auto advance = [&](int hours) {
    std::lock_guard lock(mu);
    now = now.Add(std::chrono::hours(hours));
  };
  advance(22);
  EXPECT_EQ(issuer->get("example.org").value(), first);
  advance(1);
  auto renewed = issuer->get("example.org").value();
  EXPECT_NE(renewed, first);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(renewed->Leaf.get()), X509_get0_serialNumber(first->Leaf.get())),
            0);
  EXPECT_EQ(issuer->issued(), 2u);
}

TEST_F(Issuing, CacheEmptiedWhenFull) {
  auto issuer = New();
  auto one = issuer->get("seed.example").value();
  const Time now = Time::Now();
  for (size_t i = issuer->cached(); i < kMaxCachedSites - 1; ++i) {
    IssuerTestAccess::Store(*issuer, "host" + std::to_string(i) + ".example", one, now);
  }
  ASSERT_EQ(issuer->cached(), kMaxCachedSites - 1);
  ASSERT_TRUE(issuer->get("fills.example"));
  EXPECT_EQ(issuer->cached(), kMaxCachedSites);
  ASSERT_TRUE(issuer->get("finds-it-full.example"));
  EXPECT_EQ(issuer->cached(), 1u);
}

TEST_F(Issuing, ConcurrentGetsSignOnce) {
  auto issuer = New();
  constexpr int kThreads = 16;
  std::array<Issuer::CertPtr, kThreads> got;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { got[i] = issuer->get("busy.example").value_or(nullptr); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(issuer->issued(), 1u);
  for (const auto& c : got) EXPECT_EQ(c, got[0]);
  EXPECT_NE(got[0], nullptr);
}

// `openssl verify` honours the authority's name constraints: a certificate
// for a sensitive site fails however it was made, an ordinary one passes.
TEST_F(Issuing, OpensslVerifyHonoursNameConstraints) {
  auto issuer = New();
  const std::string dir = machine_->Root() + "/verify";
  ASSERT_TRUE(MakeDirs(dir));
  ASSERT_TRUE(WriteFileAtomic(dir + "/ca.pem", ossl::EncodePEM("CERTIFICATE", ca_->DER)));
  struct Case {
    std::string host;
    bool want_ok;
  };
  const Case cases[] = {
      {"example.org", true}, {"www.paypal.com", false}, {"chase.com", false},
      {"tax.service.gov.uk", false}, {"irs.gov", false}, {"army.mil", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto leaf = issuer->get(c.host);
    ASSERT_TRUE(leaf);
    const std::string leaf_path = dir + "/leaf.pem";
    ASSERT_TRUE(WriteFileAtomic(leaf_path, PEM((*leaf)->Leaf.get())));
    const std::string cmd = "openssl verify -CAfile " + dir + "/ca.pem " + leaf_path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int rc = pclose(p);
    if (c.want_ok) {
      EXPECT_EQ(rc, 0) << out;
      EXPECT_NE(out.find(": OK"), std::string::npos) << out;
    } else {
      EXPECT_NE(rc, 0) << out;
      EXPECT_NE(out.find("excluded subtree violation"), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace brisel::webproxy
