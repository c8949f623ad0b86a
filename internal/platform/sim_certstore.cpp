// The simulated system certificate stores: <root>/SystemCertificates/
// LocalMachine/<store>/<SHA-1 thumbprint>.cer, each file the DER bytes of
// one certificate, written through the atomic writer.
#include "internal/platform/certstore.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/token.h"
#include "internal/platform/folders.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

namespace fs = std::filesystem;

// The thumbprint Windows names a certificate by: SHA-1 of its encoding, in
// upper-case hex.
std::string Thumbprint(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(der.data(), der.size(), md, &len, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

bool ParsesAsCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return false;
  X509_free(x);
  return p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
}

Status Usable(const CertStore& s, bool change, bool read_only) {
  if (!s.IsOpen()) return Fail(WinErr(kErrorInvalidHandle));
  if (change && read_only) return Fail(WinErr(kErrorAccessDenied));
  return Ok();
}

}  // namespace

struct CertStoreAccess {
  static CertStore Make(std::string name, std::string dir, bool read_only) {
    CertStore s;
    s.open_ = true;
    s.read_only_ = read_only;
    s.name_ = std::move(name);
    s.dir_ = std::move(dir);
    return s;
  }
};

Result<CertStore> OpenSystemStore(std::string_view name, uint32_t flags) {
  if (uint32_t code = script::TakeFailure("CertOpenStore", std::string(name))) return Fail(WinErr(code));
  if ((flags & cert_store_flags::kLocalMachine) == 0 || name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name == "." || name == "..") {
    return Fail(WinErr(kErrorInvalidParameter));
  }
  const bool read_only = (flags & cert_store_flags::kReadOnly) != 0;
  if (!read_only && !IsElevated()) return Fail(WinErr(kErrorAccessDenied));
  // Store names are not case-sensitive on Windows; the folder keeps one case.
  std::string dir = JoinPath(SimRoot(), "SystemCertificates/LocalMachine/" + ToUpper(name));
  if (!read_only) {
    if (Status st = CheckInsideMachine(dir); !st) return Fail(st.error());
    if (auto st = MakeDirs(dir); !st) return Fail(WinErr(kErrorAccessDenied));
  }
  return CertStoreAccess::Make(std::string(name), std::move(dir), read_only);
}

Status CertStore::Add(std::string_view der) {
  if (auto st = Usable(*this, true, read_only_); !st) return st;
  if (uint32_t code = script::TakeFailure("CertAddEncodedCertificateToStore", name_)) return Fail(WinErr(code));
  if (!ParsesAsCertificate(der)) return Fail(WinErr(kCryptAsn1BadTag));
  if (Status st = CheckInsideMachine(dir_); !st) return st;
  if (auto st = WriteFileAtomic(JoinPath(dir_, Thumbprint(der) + ".cer"), der); !st) {
    return Fail(WinErr(kErrorAccessDenied));
  }
  return Ok();
}

Result<std::vector<std::string>> CertStore::Certificates() const {
  if (auto st = Usable(*this, false, read_only_); !st) return Fail(st.error());
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() == 44 && file.ends_with(".cer")) names.push_back(it->path().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const std::string& path : names) {
    auto der = ReadFile(path);
    if (der) out.push_back(std::move(*der));  // one deleted meanwhile is simply gone
  }
  return out;
}

Status CertStore::Delete(std::string_view der) {
  if (auto st = Usable(*this, true, read_only_); !st) return st;
  if (uint32_t code = script::TakeFailure("CertDeleteCertificateFromStore", name_)) return Fail(WinErr(code));
  const std::string path = JoinPath(dir_, Thumbprint(der) + ".cer");
  auto held = ReadFile(path);
  if (!held || *held != der) return Fail(WinErr(kCryptNotFound));
  if (std::remove(path.c_str()) != 0) {
    return Fail(errno == ENOENT ? WinErr(kCryptNotFound) : FromErrno(errno));
  }
  return Ok();
}

}  // namespace brisel::platform
