// For tests and benchmarks only: certificates made on the spot (a test
// authority, site certificates that verify, an expired one, one for another
// name, a self-signed one) and a real origin server on 127.0.0.1, plain or
// TLS, with a few fixed paths: "/" a small page, "/gz" a page gzipped when
// asked, "/banner.png" an image, "/ws" a protocol switch that echoes bytes,
// "/akamai" a bot refusal, "/bytes?n=N" N bytes, "/upload" the count and
// byte sum of the request body ("received N bytes, sum S"), "/reset" and
// "/stall" a page of 100,000 bytes promised of which about 5 KB come before
// the connection is reset or goes silent until the client leaves; more paths can
// be given their own answer (Page). Request bodies are read as they come
// and dropped.
// Thread safety: an Origin serves from its own threads; the recorded
// request headers are read under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/file.h"

namespace brisel::webproxy::testing {

struct KeyCert {
  std::string Cert, Key;  // PEM
};

struct TestPKI {
  KeyCert Authority;
  KeyCert Good;        // signed by Authority for Names
  KeyCert Expired;     // signed by Authority for Names, ended yesterday
  KeyCert WrongName;   // signed by Authority for "elsewhere.example"
  KeyCert SelfSigned;  // for Names, signed by itself
};
// Everything for these names (DNS names or IP addresses).
TestPKI MakePKI(const std::vector<std::string>& names);

// An IPv4 address of this machine's own that is not a loopback one, to
// stand for a site a filter that relays nothing to loopback will reach;
// empty when it has none.
std::string SiteAddress();

class Origin {
 public:
  // A plain HTTP origin when tls is empty, listening on 127.0.0.1 or on
  // the IPv4 address `at`.
  explicit Origin(KeyCert tls = {}, const std::string& at = "127.0.0.1");
  ~Origin();
  uint16_t Port() const { return port_; }
  // The header block of the latest request.
  std::string LastHeaders() const;
  // Body bytes of the latest request received so far.
  uint64_t BodyBytes() const;
  // Answers path (without query) with status 200, the type and body, and
  // the extra header lines ("Name: value\r\n" each).
  void Page(const std::string& path, const std::string& type, const std::string& body,
            const std::string& extra = "");

 private:
  void Accept();
  void Serve(int fd);
  KeyCert tls_;
  void* ctx_ = nullptr;  // SSL_CTX
  UniqueFd listener_;
  uint16_t port_ = 0;
  std::atomic<uint64_t> bodyBytes_{0};
  mutable std::mutex mu_;
  std::string last_;          // guarded by mu_
  std::map<std::string, std::string> pages_;  // path -> whole answer; guarded by mu_
  std::vector<int> conns_;    // guarded by mu_
  std::vector<std::thread> threads_;  // guarded by mu_
  std::thread accept_;
};

}  // namespace brisel::webproxy::testing
