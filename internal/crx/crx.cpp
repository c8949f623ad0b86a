#include "internal/crx/crx.h"

#include <zip.h>

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "internal/base/file.h"
#include "internal/base/text.h"

namespace brisel::crx {
namespace {

uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Up to 10 bytes of 7 bits, low first; a tenth byte above 1 overflows.
std::optional<uint64_t> varint(std::string_view b, size_t* at) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (*at >= b.size()) return std::nullopt;
    const uint8_t c = static_cast<uint8_t>(b[(*at)++]);
    if (i == 9 && c > 1) return std::nullopt;
    v |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    if ((c & 0x80) == 0) return v;
  }
  return std::nullopt;
}

// The header after the magic; the format version is the caller's test.
Result<std::string_view> archiveAfterHeader(std::string_view file, std::string_view* header) {
  if (file.size() < 12 || file.substr(0, 4) != "Cr24") return Fail(Errorf("not a CRX package"));
  const uint64_t n = le32(file, 8);
  if (n == 0 || 12 + n > file.size()) return Fail(Errorf("the header length is out of range"));
  *header = file.substr(12, n);
  return file.substr(12 + n);
}

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

Result<std::string> readMember(std::string_view archive, const char* name) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (src == nullptr) return Fail(Errorf("reading the package's archive: {}", zip_error_strerror(&err)));
  std::unique_ptr<zip_t, ArchiveCloser> z(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!z) {
    zip_source_free(src);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Fail(Errorf("reading the package's archive: {}", msg));
  }
  std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen(z.get(), name, 0));
  if (!f) return Fail(Errorf("the package has no manifest: {}", zip_strerror(z.get())));
  std::string out;
  char buf[8192];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) return Fail(Errorf("reading the package's manifest: {}", zip_file_strerror(f.get())));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1u << 20)) return Fail(Errorf("reading the package's manifest: larger than 1 MiB"));
  }
  return out;
}

Result<std::string> readWhole(const std::string& path) {
  auto data = ReadRegularFile(path);
  if (!data) return Fail(Wrapf(data.error(), "reading the extension package"));
  return data;
}

}  // namespace

std::optional<std::string_view> lengthDelimited(std::string_view message, uint64_t field) {
  size_t at = 0;
  while (at < message.size()) {
    auto tag = varint(message, &at);
    if (!tag || (*tag & 7) != 2) return std::nullopt;
    auto len = varint(message, &at);
    if (!len || *len > message.size() - at) return std::nullopt;
    std::string_view bytes = message.substr(at, *len);
    if ((*tag >> 3) == field) return bytes;
    at += *len;
  }
  return std::nullopt;
}

Result<std::string> publicKeyOf(std::string_view file) {
  if (file.size() < 12 || file.substr(0, 4) != "Cr24") return Fail(Errorf("not a CRX package"));
  if (uint32_t v = le32(file, 4); v != 3) return Fail(Errorf("CRX format version {}, expected 3", v));
  std::string_view header;
  if (auto a = archiveAfterHeader(file, &header); !a) return Fail(a.error());
  auto proof = lengthDelimited(header, 2);
  if (!proof) return Fail(Errorf("the package carries no RSA key proof"));
  auto key = lengthDelimited(*proof, 1);
  if (!key) return Fail(Errorf("the key proof carries no public key"));
  return std::string(*key);
}

std::string ID(std::string_view public_key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size(), digest);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    out += static_cast<char>('a' + (digest[i] >> 4));
    out += static_cast<char>('a' + (digest[i] & 0x0f));
  }
  return out;
}

Result<std::string> versionOf(std::string_view file) {
  std::string_view header;
  auto archive = archiveAfterHeader(file, &header);
  if (!archive) return Fail(archive.error());
  auto manifest = readMember(*archive, "manifest.json");
  if (!manifest) return Fail(manifest.error());
  std::string version;
  try {
    const auto j = nlohmann::json::parse(*manifest);
    if (!j.is_object()) return Fail(Errorf("reading the package's manifest: not a JSON object"));
    if (j.contains("version")) version = j.at("version").get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(Errorf("reading the package's manifest: {}", e.what()));
  }
  if (version.empty()) return Fail(Errorf("the package's manifest has no version"));
  return version;
}

Result<std::string> IDFromFile(const std::string& path) {
  auto data = readWhole(path);
  if (!data) return Fail(data.error());
  auto key = publicKeyOf(*data);
  if (!key) return Fail(Wrapf(key.error(), "reading {}", Quote(path)));
  return ID(*key);
}

Result<std::string> VersionFromFile(const std::string& path) {
  auto data = readWhole(path);
  if (!data) return Fail(data.error());
  return versionOf(*data);
}

}  // namespace brisel::crx
