#include "internal/crx/pack.h"

#include <zip.h>

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace brisel::crx {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string sslError() {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return buf;
}

Result<std::string> sign(EVP_PKEY* key, std::string_view data) {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t n = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(Errorf("signing the extension: {}", sslError()));
  }
  std::string sig(n, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return Fail(Errorf("signing the extension: {}", sslError()));
  }
  sig.resize(n);
  return sig;
}

}  // namespace

std::string varint(uint64_t v) {
  std::string out;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
  return out;
}

std::string field(uint64_t number, std::string_view bytes) {
  return varint(number << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}

std::string le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

Result<std::string> Zip(const std::vector<Member>& members) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (out == nullptr) return Fail(Errorf("zipping the extension: {}", zip_error_strerror(&err)));
  zip_source_keep(out);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> hold(out, zip_source_free);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  if (z == nullptr) return Fail(Errorf("zipping the extension: {}", zip_error_strerror(&err)));
  for (const auto& [name, data] : members) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    if (s == nullptr || zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (s != nullptr) zip_source_free(s);
      std::string why = zip_strerror(z);
      zip_discard(z);
      return Fail(Errorf("zipping the extension: {}: {}", name, why));
    }
  }
  if (zip_close(z) != 0) {
    std::string why = zip_strerror(z);
    zip_discard(z);
    return Fail(Errorf("zipping the extension: {}", why));
  }
  zip_stat_t st;
  if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0) return Fail(Errorf("zipping the extension: reading the archive"));
  std::string bytes(st.size, '\0');
  const zip_int64_t n = zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  if (n != static_cast<zip_int64_t>(bytes.size())) return Fail(Errorf("zipping the extension: short archive"));
  return bytes;
}

Result<std::string> NewKey() {
  Key key(EVP_RSA_gen(2048), EVP_PKEY_free);
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(Errorf("making a signing key: {}", sslError()));
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

Result<std::string> Pack(const std::vector<Member>& members, const std::string& key_pem) {
  Bio bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())), BIO_free);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return Fail(Errorf("reading the signing key: {}", sslError()));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return Fail(Error("the signing key is not RSA"));
  unsigned char* der = nullptr;
  const int der_len = i2d_PUBKEY(key.get(), &der);
  if (der_len <= 0) return Fail(Errorf("reading the signing key: {}", sslError()));
  const std::string pub(reinterpret_cast<char*>(der), static_cast<size_t>(der_len));
  OPENSSL_free(der);
  auto archive = Zip(members);
  if (!archive) return Fail(archive.error());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(pub.data()), pub.size(), digest);
  const std::string signed_data = field(1, std::string_view(reinterpret_cast<char*>(digest), 16));
  const std::string to_sign =
      std::string("CRX3 SignedData", 16) + le32(static_cast<uint32_t>(signed_data.size())) + signed_data + *archive;
  auto sig = sign(key.get(), to_sign);
  if (!sig) return Fail(sig.error());
  const std::string header = field(2, field(1, pub) + field(2, *sig)) + field(10000, signed_data);
  return "Cr24" + le32(3) + le32(static_cast<uint32_t>(header.size())) + header + *archive;
}

}  // namespace brisel::crx
