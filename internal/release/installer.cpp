#include "internal/release/installer.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "internal/base/text.h"
#include "internal/download/download.h"

namespace brisel::release {

namespace {

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256() { EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr); }
  void Add(std::string_view p) { EVP_DigestUpdate(md.get(), p.data(), p.size()); }
  std::string Hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md.get(), out, &n);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(out), n));
  }
};


}  // namespace

std::string InstallerURL(std::string_view origin, std::string_view version) {
  return fmt::format("{}/downloads/Brisel-{}-setup.exe", origin, version);
}

bool WellFormedHash(std::string_view hash) {
  return hash.size() == 64 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Status Download(const Context& ctx, const std::string& url, std::string_view hash,
                const std::function<Status(std::string_view)>& write,
                const std::function<void(int64_t, int64_t)>& progress, const feedsig::Client& client,
                int64_t maxBytes) {
  if (!WellFormedHash(hash)) return Fail(Errorf("no hash to check the installer against: {}", Quote(hash)));
  if (maxBytes <= 0) maxBytes = kMaxInstallerBytes;
  Sha256 sum;
  int64_t done = 0;
  std::optional<Error> stop;
  download::HTTPRequest req;
  req.URL = url;
  req.Timeout = kInstallerTimeout;
  req.CAFile = client.CAFile;
  req.Sink = [&](std::string_view piece, int64_t announced) {
    if (announced > maxBytes) {
      stop = Error(ErrInstallerDownload, fmt::format("{}: {} bytes is more than an installer",
                                                      ErrInstallerDownload.text, announced));
      return false;
    }
    done += static_cast<int64_t>(piece.size());
    if (done > maxBytes) {
      stop = Error(ErrInstallerDownload, fmt::format("{}: more than {} bytes", ErrInstallerDownload.text, maxBytes));
      return false;
    }
    sum.Add(piece);
    if (Status st = write(piece); !st) {
      stop = Wrapf(st.error(), "saving the installer");
      return false;
    }
    if (progress) progress(done, std::max<int64_t>(announced, 0));
    return true;
  };
  auto resp = download::httpGet(ctx, req);
  if (stop) return Fail(*stop);
  if (!resp) return Fail(Error(ErrInstallerDownload, fmt::format("{}: {}", ErrInstallerDownload.text,
                                                                  resp.error().Message())));
  if (resp->Status != 200) return Fail(Error(ErrInstallerDownload, fmt::format("{}: {}", ErrInstallerDownload.text,
                                                                                resp->StatusText)));
  if (sum.Hex() != hash) return Fail(Error(ErrInstallerMismatch));
  return Ok();
}

bool Matches(int fd, std::string_view hash) {
  Sha256 sum;
  char buf[1 << 16];
  int64_t total = 0;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) return false;
    if (n == 0) break;
    at += n;
    total += n;
    if (total > kMaxInstallerBytes) return false;
    sum.Add(std::string_view(buf, static_cast<size_t>(n)));
  }
  return sum.Hex() == hash;
}

}  // namespace brisel::release
