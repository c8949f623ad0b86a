// A package written by Pack reads back through the reader, and its
// signature verifies against the key in its header as a browser checks it.
#include "internal/crx/pack.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "internal/base/file.h"
#include "internal/crx/crx.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::crx {
namespace {

TEST(Pack, ReadsBackAndVerifies) {
  auto key = NewKey();
  ASSERT_TRUE(key) << key.error().Message();
  auto bytes = Pack({{"manifest.json", R"({"manifest_version":3,"name":"x","version":"2.0.1"})"}, {"a.js", "x"}}, *key);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  testsupport::TempDir dir;
  const std::string path = dir.Path("brisel-filter.crx");
  ASSERT_TRUE(WriteFileAtomic(path, *bytes));
  auto id = IDFromFile(path);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(VersionFromFile(path).value_or(""), "2.0.1");
  auto again = Pack({{"manifest.json", R"({"version":"3"})"}}, *key);
  ASSERT_TRUE(again);
  ASSERT_TRUE(WriteFileAtomic(path, *again));
  EXPECT_EQ(IDFromFile(path).value_or(""), *id) << "one key, one identifier";

  // The signature covers the signed header data and the archive.
  auto pub = publicKeyOf(*bytes);
  ASSERT_TRUE(pub);
  const std::string_view file = *bytes;
  const uint32_t header_len = static_cast<uint8_t>(file[8]) | static_cast<uint8_t>(file[9]) << 8;
  const std::string_view header = file.substr(12, header_len), archive = file.substr(12 + header_len);
  auto proof = lengthDelimited(header, 2);
  ASSERT_TRUE(proof);
  auto sig = lengthDelimited(*proof, 2);
  auto signed_data = lengthDelimited(header, 10000);
  ASSERT_TRUE(sig && signed_data);
  const uint32_t n = static_cast<uint32_t>(signed_data->size());
  const std::string msg = std::string("CRX3 SignedData", 16) + std::string{static_cast<char>(n), 0, 0, 0} +
                          std::string(*signed_data) + std::string(archive);
  const auto* p = reinterpret_cast<const unsigned char*>(pub->data());
  EVP_PKEY* k = d2i_PUBKEY(nullptr, &p, static_cast<long>(pub->size()));
  ASSERT_NE(k, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, k), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()),
            1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
}

TEST(Pack, Refusals) {
  EXPECT_TRUE(Pack({}, "not a key").error().Message().starts_with("reading the signing key: "));
}

}  // namespace
}  // namespace brisel::crx
