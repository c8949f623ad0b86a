// The package reader over CRX3 bytes built here: a protocol-buffer header
// written field by field and a ZIP archive made with libzip.
#include "internal/crx/crx.h"

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/crx/pack.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::crx {
namespace {

std::string Package(std::string_view header, std::string_view archive, uint32_t version = 3) {
  return "Cr24" + le32(version) + le32(header.size()) + std::string(header) + std::string(archive);
}

// A ZIP archive holding the members, made by libzip in memory.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& members) {
  auto bytes = crx::Zip(members);
  EXPECT_TRUE(bytes) << bytes.error().Message();
  return bytes.value_or("");
}

const std::string kKey = "0\x82\x01\"0\r\x06\t*\x86H\x86\xf7\r\x01\x01\x01 test key bytes";
const std::string kHeader = field(10000, "signed data") + field(2, field(1, kKey) + field(2, "sig"));

TEST(CRX, IDAndVersionFromAPackage) {
  testsupport::TempDir dir;
  const std::string path = dir.Path("brisel-filter.crx");
  ASSERT_TRUE(WriteFileAtomic(path, Package(kHeader, Zip({{"manifest.json", R"({"name":"x","version":"1.2.3"})"}}))));
  auto id = IDFromFile(path);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, ID(kKey));
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("abcdefghijklmnop"), std::string::npos);
  EXPECT_EQ(VersionFromFile(path).value_or(""), "1.2.3");
  EXPECT_TRUE(IDFromFile(dir.Path("none")).error().Message().starts_with("reading the extension package: "));
}

TEST(CRX, IDLetters) {
  // SHA-256("abc") begins ba 78 16 bf.
  EXPECT_TRUE(ID("abc").starts_with("lkhibglp"));
  // A digest beginning 0x0f maps to "ap": found by search over small inputs.
  for (int i = 0; i < 4096; ++i) {
    const std::string id = ID(std::to_string(i));
    if (id[0] == 'a' && id[1] == 'p') return;
  }
  ADD_FAILURE() << "no input gave a digest starting 0x0f";
}

TEST(CRX, HeaderBounds) {
  struct Case {
    std::string name, file, err;
  };
  const std::string zip = Zip({{"manifest.json", R"({"version":"1"})"}});
  const Case cases[] = {
      {"eleven bytes", std::string("Cr24\x03\0\0\0\x01\0\0", 11), "not a CRX package"},
      {"other magic", "Cr25" + le32(3) + le32(1) + "x", "not a CRX package"},
      {"format version 2", Package(kHeader, zip, 2), "CRX format version 2, expected 3"},
      {"zero header length", "Cr24" + le32(3) + le32(0) + zip, "the header length is out of range"},
      {"header past the end", "Cr24" + le32(3) + le32(100) + "short", "the header length is out of range"},
      {"first field of wire type 0", Package(varint(2 << 3 | 0) + varint(5) + field(2, field(1, kKey)), zip),
       "the package carries no RSA key proof"},
      {"bad varint", Package(std::string(11, '\xff'), zip), "the package carries no RSA key proof"},
      {"tenth varint byte above 1", Package(std::string(9, '\x80') + "\x02", zip),
       "the package carries no RSA key proof"},
      {"huge length", Package(varint(2 << 3 | 2) + varint(UINT64_MAX) + "x", zip),
       "the package carries no RSA key proof"},
      {"proof with a signature only", Package(field(2, field(2, "sig")), zip), "the key proof carries no public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = publicKeyOf(c.file);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.err);
  }
  // The version is read whatever the format version says.
  EXPECT_EQ(versionOf(Package(kHeader, zip, 2)).value_or(""), "1");
}

TEST(CRX, Manifest) {
  struct Case {
    std::string name, archive, err;
  };
  const Case cases[] = {
      {"not an archive", "not a zip at all", "reading the package's archive: "},
      {"no manifest", Zip({{"other.json", "{}"}}), "the package has no manifest: "},
      {"number version", Zip({{"manifest.json", R"({"version": 1})"}}), "reading the package's manifest: "},
      {"no version", Zip({{"manifest.json", R"({"name": "x"})"}}), "the package's manifest has no version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = versionOf(Package(kHeader, c.archive));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().starts_with(c.err)) << got.error().Message();
  }
}

}  // namespace
}  // namespace brisel::crx
