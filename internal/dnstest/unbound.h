// Test support for DNS tests: starts a real unbound on 127.0.0.1 high ports
// serving plain DNS, DNS-over-TLS and DNS-over-HTTPS from local data only
// ("." is a static zone, so nothing leaves the machine), with a certificate
// authority and a server certificate made by openssl for the test. Also
// runs child programs (dig, kdig) and counts TCP connections to a port.
// Thread safety: an Unbound is owned by one test.
#pragma once

#include "internal/base/file.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::dnstest {

struct UnboundOptions {
  // Lines of local-data ("a.test. 300 IN A 192.0.2.1").
  std::vector<std::string> local_data;
  // Extra "server:" lines.
  std::vector<std::string> extra;
};

class Unbound {
 public:
  // Starts unbound and waits until it answers. The server's certificate is
  // for `Host()` and 127.0.0.1, signed by the CA in `CAFile()`.
  [[nodiscard]] static Result<std::unique_ptr<Unbound>> Start(const UnboundOptions& opts);
  ~Unbound();

  uint16_t Port() const { return port_; }
  uint16_t TLSPort() const { return tls_port_; }
  uint16_t HTTPSPort() const { return https_port_; }
  const std::string& CAFile() const { return ca_file_; }
  const std::string& Dir() const { return dir_; }
  static std::string Host() { return "dns.test"; }
  std::string PlainAddr() const;  // "127.0.0.1:port"
  std::string TLSAddr() const;    // "tls://dns.test:port"
  std::string HTTPSAddr() const;  // "https://dns.test:port/dns-query"

  // Stops the server (the process is killed and reaped); idempotent.
  void Stop();

 private:
  Unbound() = default;
  [[nodiscard]] static Result<std::unique_ptr<Unbound>> StartOnce(const UnboundOptions& opts);
  testsupport::TempDir temp_{"unbound"};  // removed last, after the server stopped
  std::string dir_ = temp_.Dir();
  std::string ca_file_;
  uint16_t port_ = 0, tls_port_ = 0, https_port_ = 0;
  pid_t pid_ = -1;
};

// Starts unbound for a test suite's SetUpTestSuite: the server, or null
// with the reason in *error (each test then fails on it in SetUp).
std::unique_ptr<Unbound> StartForSuite(const UnboundOptions& opts, std::string* error);

// A port on 127.0.0.1, free for TCP and UDP, that no other test process
// will be given (see testsupport/ports.h).
uint16_t FreePort();

// A UDP socket bound to a free port on 127.0.0.1, for a test's own small
// DNS server; *port gets the port.
UniqueFd LoopbackUDP(uint16_t* port);

// Runs argv, returns its standard output (exit status in *status).
std::string RunCommand(const std::vector<std::string>& argv, int* status = nullptr);

// The response code dig reports for name from 127.0.0.1:port ("NOERROR",
// "NXDOMAIN", ...; one try of 2 s), or "no answer".
std::string DigStatus(uint16_t port, const std::string& name);

// Established TCP connections from this machine to 127.0.0.1:port, read
// from /proc/net/tcp.
int CountConnectionsTo(uint16_t port);

// A fresh temporary folder under /tmp; removed by RemoveAll. Kept for the
// benchmarks, which do not link GoogleTest; tests use testsupport::TempDir,
// which removes its folder by itself.
std::string TempDir(const std::string& prefix);
void RemoveAll(const std::string& dir);

// Makes a CA and a server certificate for the names (DNS names and IP
// literals) in dir: ca.pem, server.pem, server.key. Returns the CA path.
[[nodiscard]] Result<std::string> MakeTestCertificates(const std::string& dir,
                                                       const std::vector<std::string>& names);

}  // namespace brisel::dnstest
