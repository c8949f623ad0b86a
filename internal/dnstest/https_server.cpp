#include "internal/dnstest/https_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "internal/dnstest/unbound.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::dnstest {
namespace {

// Made once per process in a folder that goes when the process ends.
TestCerts MakeCerts() {
  static const testsupport::TempDir dir("https-certs");
  auto ca = MakeTestCertificates(dir.Dir(), {"127.0.0.1"});
  if (!ca) return {};
  return {*ca, dir.Dir() + "/server.pem", dir.Dir() + "/server.key"};
}

bool WriteAll(SSL* ssl, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

const TestCerts& Certs() {
  static const TestCerts certs = MakeCerts();
  return certs;
}

HTTPSServer::HTTPSServer() {
  std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test
  const TestCerts& certs = Certs();
  if (certs.ca_file.empty()) return;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx_, certs.cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, certs.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return;
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd.get(), 64) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  listen_fd_ = std::move(fd);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HTTPSServer::~HTTPSServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (listen_fd_.get() >= 0) ::shutdown(listen_fd_.get(), SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  listen_fd_.reset();
  if (ctx_) SSL_CTX_free(ctx_);
}

std::string HTTPSServer::Base() const { return fmt::format("https://127.0.0.1:{}", port_); }

void HTTPSServer::Route(const std::string& path, int status, std::string body, std::string content_type) {
  std::lock_guard lock(mu_);
  routes_[path] = Answer{status, std::move(body), std::move(content_type)};
}

void HTTPSServer::Hold(const std::string& path) {
  std::lock_guard lock(mu_);
  held_.insert(path);
}

void HTTPSServer::Release(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    held_.erase(path);
  }
  cv_.notify_all();
}

int HTTPSServer::Count(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void HTTPSServer::WaitForCount(const std::string& path, int n) const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] {
    auto it = counts_.find(path);
    return stopping_ || (it != counts_.end() && it->second >= n);
  });
}

std::vector<std::string> HTTPSServer::Headers(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = headers_.find(path);
  return it == headers_.end() ? std::vector<std::string>{} : it->second;
}

void HTTPSServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HTTPSServer::Serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  std::string request;
  if (SSL_accept(ssl) == 1) {
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
  }
  size_t end = request.find("\r\n\r\n");
  if (end != std::string::npos) {
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < end;) {
      size_t eol = request.find("\r\n", pos);
      lines.push_back(request.substr(pos, eol - pos));
      pos = eol + 2;
    }
    // "GET /path HTTP/1.1"
    std::string path = lines[0].substr(4, lines[0].rfind(' ') - 4);
    Answer answer;
    {
      std::unique_lock lock(mu_);
      ++counts_[path];
      headers_[path] = std::vector<std::string>(lines.begin() + 1, lines.end());
      cv_.notify_all();
      cv_.wait(lock, [&] { return stopping_ || !held_.contains(path); });
      if (auto it = routes_.find(path); it != routes_.end()) answer = it->second;
    }
    WriteAll(ssl, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\n"
                              "Content-Length: {}\r\nConnection: close\r\n\r\n",
                              answer.status, Reason(answer.status), answer.content_type, answer.body.size()) +
                      answer.body);
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  std::lock_guard lock(mu_);
  open_fds_.erase(fd);
  ::close(fd);
}

}  // namespace brisel::dnstest
