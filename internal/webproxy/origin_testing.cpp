// Test certificates through OpenSSL's API and the origin server (see the
// header). Linked into the package so tests and benchmarks share it; the
// programs never call it.
#include "internal/webproxy/origin_testing.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <vector>

#include "internal/base/text.h"
#include "internal/webproxy/stream.h"

namespace brisel::webproxy::testing {
namespace {

namespace http = boost::beast::http;

std::string PEMOf(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

std::string PEMOf(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

void AddExt(X509* x, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

// A certificate for key, signed by signer (itself when null).
X509* MakeCert(EVP_PKEY* key, const std::string& cn, const std::vector<std::string>& names, X509* issuer,
               EVP_PKEY* signer, long from, long to, bool ca) {
  static int serial = 1;
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), from);
  X509_gmtime_adj(X509_getm_notAfter(x), to);
  X509_set_pubkey(x, key);
  X509_NAME* n = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : n);
  if (ca) {
    AddExt(x, issuer ? issuer : x, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(x, issuer ? issuer : x, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    std::string san;
    for (const auto& name : names) {
      unsigned char b[16];
      bool ip = inet_pton(AF_INET, name.c_str(), b) == 1 || inet_pton(AF_INET6, name.c_str(), b) == 1;
      san += (san.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
    }
    AddExt(x, issuer ? issuer : x, NID_subject_alt_name, san);
    AddExt(x, issuer ? issuer : x, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(x, signer ? signer : key, EVP_sha256());
  return x;
}

KeyCert Leaf(const std::vector<std::string>& names, X509* ca, EVP_PKEY* caKey, long from, long to) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  X509* x = MakeCert(k, names.front(), names, ca, caKey, from, to, false);
  KeyCert kc{PEMOf(x), PEMOf(k)};
  X509_free(x);
  EVP_PKEY_free(k);
  return kc;
}

std::string Gzip(std::string_view in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(in.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Reply(int status, const std::string& type, const std::string& body, std::string extra = "") {
  return fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}\r\n", status, type, body.size(),
                     extra) +
         body;
}

}  // namespace

TestPKI MakePKI(const std::vector<std::string>& names) {
  constexpr long kDay = 86400;
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = MakeCert(caKey, "Brisel Test CA", {}, nullptr, nullptr, -kDay, 2 * kDay, true);
  TestPKI p;
  p.Authority = {PEMOf(ca), PEMOf(caKey)};
  p.Good = Leaf(names, ca, caKey, -kDay, 2 * kDay);
  p.Expired = Leaf(names, ca, caKey, -3 * kDay, -kDay);
  p.WrongName = Leaf({"elsewhere.example"}, ca, caKey, -kDay, 2 * kDay);
  p.SelfSigned = Leaf(names, nullptr, nullptr, -kDay, 2 * kDay);
  X509_free(ca);
  EVP_PKEY_free(caKey);
  return p;
}

std::string SiteAddress() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return "";
  std::string found;
  for (ifaddrs* i = all; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(all);
  return found;
}

Origin::Origin(KeyCert tls, const std::string& at) : tls_(std::move(tls)) {
  if (!tls_.Cert.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(tls_.Cert.data(), static_cast<int>(tls_.Cert.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO* kb = BIO_new_mem_buf(tls_.Key.data(), static_cast<int>(tls_.Key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cb);
    BIO_free(kb);
    ctx_ = ctx;
  }
  listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, at.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener_.get(), 512);
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  accept_ = std::thread([this] { Accept(); });
}

Origin::~Origin() {
  ::shutdown(listener_.get(), SHUT_RDWR);
  accept_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void Origin::Page(const std::string& path, const std::string& type, const std::string& body,
                  const std::string& extra) {
  std::lock_guard lock(mu_);
  pages_[path] = Reply(200, type, body, extra);
}

uint64_t Origin::BodyBytes() const { return bodyBytes_; }

std::string Origin::LastHeaders() const {
  std::lock_guard lock(mu_);
  return last_;
}

void Origin::Accept() {
  for (;;) {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mu_);
    conns_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void Origin::Serve(int fd) {
  Stream s{UniqueFd(fd)};
  // The connection is forgotten before it closes: its number may be reused
  // at once by another socket in this process, and the destructor shuts down
  // every connection it still lists.
  struct Forget {
    Origin* origin;
    int fd;
    ~Forget() {
      std::lock_guard lock(origin->mu_);
      std::erase(origin->conns_, fd);
    }
  } forget{this, fd};
  if (ctx_) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    s.AttachTLS(ssl);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      return;
    }
  }
  boost::beast::flat_buffer buf;
  buf.reserve(1 << 16);  // whole pieces per read, not the head's few hundred bytes
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    http::read_header(s, buf, parser, ec);
    if (ec) return;
    auto& req = parser.get();
    bodyBytes_ = 0;
    // The body is counted as it arrives and dropped, so uploads of any size
    // hold nothing.
    uint64_t sum = 0;
    std::vector<unsigned char> piece(1 << 16);
    while (!parser.is_done()) {
      req.body().data = piece.data();
      req.body().size = piece.size();
      http::read_some(s, buf, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return;
      const size_t n = piece.size() - req.body().size;
      for (size_t i = 0; i < n; i++) sum += piece[i];
      bodyBytes_ += n;
    }
    std::string target(req.target());
    std::ostringstream os;
    os << req.base();
    {
      std::lock_guard lock(mu_);
      last_ = os.str();
    }
    std::string out;
    {
      std::lock_guard lock(mu_);
      auto it = pages_.find(target.substr(0, target.find('?')));
      if (it != pages_.end()) out = it->second;
    }
    if (!out.empty()) {
      // an answer given by the test
    } else if (target == "/ws") {
      s.WriteAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
      char b[4096];
      for (;;) {
        size_t n = s.Read(b, sizeof b, ec);
        if (ec || !s.WriteAll({b, n})) return;
      }
    } else if (target == "/upload") {
      out = Reply(200, "text/plain", fmt::format("received {} bytes, sum {}", bodyBytes_.load(), sum));
    } else if (target == "/gz") {
      std::string page = "<html><body>compressed page</body></html>";
      out = req[http::field::accept_encoding].find("gzip") != std::string_view::npos
                ? Reply(200, "text/html", Gzip(page), "Content-Encoding: gzip\r\n")
                : Reply(200, "text/html", page);
    } else if (target == "/banner.png") {
      out = Reply(200, "image/png", "PNG");
    } else if (target == "/akamai") {
      out = Reply(403, "text/html", "denied", "Server: AkamaiGHost\r\n");
    } else if (target == "/reset" || target == "/stall") {
      // A page promised whole, of which about 5 KB come before the
      // connection is reset or goes silent until the client leaves.
      std::string part = "<html><head><title>cut short</title></head><body>" + std::string(5000, 'x');
      if (!s.WriteAll("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n" + part)) return;
      if (target == "/reset") {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return;
      }
      char b[256];
      while (s.Read(b, sizeof b, ec) > 0 && !ec) {
      }
      return;
    } else if (HasPrefix(target, "/bytes?n=")) {
      size_t n = std::stoull(target.substr(9));
      if (!s.WriteAll(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n", n))) return;
      std::string chunk(1 << 16, 'x');
      while (n > 0) {
        size_t k = std::min(n, chunk.size());
        if (!s.WriteAll({chunk.data(), k})) return;
        n -= k;
      }
      continue;
    } else {
      out = Reply(200, "text/html", "<html><body>hello from the origin</body></html>");
    }
    if (!s.WriteAll(out)) return;
  }
}

}  // namespace brisel::webproxy::testing
