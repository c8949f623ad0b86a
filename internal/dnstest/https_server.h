// A real HTTPS server on 127.0.0.1 for tests of HTTPS clients: a test CA and
// a certificate for 127.0.0.1 made with the openssl command (once per
// process, MakeTestCertificates), fixed answers per path, answers that can
// be held back until the test releases them, and a record of the requests
// received.
// Thread safety: safe for concurrent use.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "internal/base/file.h"

namespace brisel::dnstest {

// The CA file and the server's certificate and key, made once per process
// in a temporary folder. Empty strings when openssl failed.
struct TestCerts {
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};
const TestCerts& Certs();

class HTTPSServer {
 public:
  HTTPSServer();
  ~HTTPSServer();
  HTTPSServer(const HTTPSServer&) = delete;
  HTTPSServer& operator=(const HTTPSServer&) = delete;

  bool ok() const { return listen_fd_.get() >= 0; }
  // "https://127.0.0.1:<port>"
  std::string Base() const;

  // Answers GET path with status and body (of content_type).
  void Route(const std::string& path, int status, std::string body,
             std::string content_type = "application/rdap+json");
  // Requests to path wait until Release(path).
  void Hold(const std::string& path);
  void Release(const std::string& path);

  // How many requests for path have arrived.
  int Count(const std::string& path) const;
  // Waits until at least n requests for path have arrived.
  void WaitForCount(const std::string& path, int n) const;
  // The header lines of the last request for path.
  std::vector<std::string> Headers(const std::string& path) const;

 private:
  struct Answer {
    int status = 404;
    std::string body = "{}";
    std::string content_type = "application/rdap+json";
  };
  void AcceptLoop();
  void Serve(int fd);

  SSL_CTX* ctx_ = nullptr;
  UniqueFd listen_fd_;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Answer> routes_;
  std::set<std::string> held_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::vector<std::string>> headers_;
  std::vector<std::thread> workers_;
  std::set<int> open_fds_;
};

}  // namespace brisel::dnstest
