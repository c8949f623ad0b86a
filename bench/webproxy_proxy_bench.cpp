// links: brisel_webproxy brisel_adfilter brisel_guard brisel_platform
// The web filter proxy side by side with going direct, in one run: requests
// per second and per-request latency for a small page over an opened (MITM)
// connection and over a tunnel against the same local TLS origin reached
// directly; tunnel throughput for a 1 GiB body and upload throughput for a
// 1 GiB request body against socat as a plain relay; peak memory under 16
// parallel uploads; memory per idle tunnelled and opened connection; and
// the upstream client choice (libcurl against Boost.Beast over one
// kept-alive TLS connection). The proxy runs in a child process so its memory is its own.
// Usage: webproxy_proxy_bench [requests] [gib]
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/platform/sim_testing.h"
#include "internal/webproxy/origin_testing.h"
#include "internal/webproxy/proxy.h"
#include "internal/webproxy/stream.h"

using namespace brisel;
using namespace brisel::webproxy;
using Steady = std::chrono::steady_clock;
namespace http = boost::beast::http;

namespace {

struct Figures {
  double rps = 0, p50 = 0, p99 = 0;  // latencies in ms
};

size_t Discard(char*, size_t s, size_t n, void*) { return s * n; }

CURL* Handle(const std::string& url, const std::string& proxy, const std::string& bundle, bool tunnel_http = false) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.empty() ? "*" : "");
  curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, tunnel_http ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_CAINFO, bundle.c_str());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
  static curl_slist* resolve = curl_slist_append(nullptr, "site.test:0:127.0.0.1");
  (void)resolve;
  return c;
}

Figures Latency(const std::string& url, const std::string& proxy, const std::string& bundle, int n) {
  CURL* c = Handle(url, proxy, bundle);
  std::vector<double> ms;
  for (int i = 0; i < n + 100; i++) {
    auto t0 = Steady::now();
    CURLcode rc = curl_easy_perform(c);
    double d = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    if (rc != CURLE_OK) std::fprintf(stderr, "request failed: %s\n", curl_easy_strerror(rc));
    if (i >= 100) ms.push_back(d);
  }
  curl_easy_cleanup(c);
  std::sort(ms.begin(), ms.end());
  Figures f;
  f.p50 = ms[ms.size() / 2];
  f.p99 = ms[ms.size() * 99 / 100];
  return f;
}

double Throughput(const std::string& url, const std::string& proxy, const std::string& bundle, int threads,
                  double seconds) {
  std::atomic<long> done{0};
  std::vector<std::thread> ts;
  auto end = Steady::now() + std::chrono::duration<double>(seconds);
  for (int t = 0; t < threads; t++) {
    ts.emplace_back([&] {
      CURL* c = Handle(url, proxy, bundle);
      while (Steady::now() < end) {
        if (curl_easy_perform(c) == CURLE_OK) done++;
      }
      curl_easy_cleanup(c);
    });
  }
  for (auto& t : ts) t.join();
  return static_cast<double>(done) / seconds;
}

double MBps(const std::string& url, const std::string& proxy, bool tunnel_http, size_t bytes) {
  CURL* c = Handle(url, proxy, "", tunnel_http);
  auto t0 = Steady::now();
  CURLcode rc = curl_easy_perform(c);
  double s = std::chrono::duration<double>(Steady::now() - t0).count();
  curl_off_t got = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &got);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK || static_cast<size_t>(got) != bytes) std::fprintf(stderr, "transfer failed: %s\n", curl_easy_strerror(rc));
  return static_cast<double>(bytes) / s / (1024 * 1024);
}

// Generates an upload's bytes without holding them.
size_t Produce(char* out, size_t size, size_t n, void* user) {
  auto* left = static_cast<size_t*>(user);
  size_t k = std::min(*left, size * n);
  std::memset(out, 'u', k);
  *left -= k;
  return k;
}

// Posts bytes to the origin's "/upload" (which counts and drops them) and
// gives the rate in MB/s.
double UploadMBps(const std::string& url, const std::string& proxy, const std::string& bundle, size_t bytes) {
  CURL* c = Handle(url, proxy, bundle);
  size_t left = bytes;
  // The origin sends no "100 Continue"; curl would wait a second for it.
  curl_slist* expect = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, expect);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, Produce);
  curl_easy_setopt(c, CURLOPT_READDATA, &left);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  auto t0 = Steady::now();
  CURLcode rc = curl_easy_perform(c);
  double s = std::chrono::duration<double>(Steady::now() - t0).count();
  long code = 0;
  curl_off_t sent = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent);
  curl_easy_cleanup(c);
  curl_slist_free_all(expect);
  if (rc != CURLE_OK || code != 200 || static_cast<size_t>(sent) != bytes) {
    std::fprintf(stderr, "upload failed: %s (status %ld, %ld bytes)\n", curl_easy_strerror(rc), code, long(sent));
  }
  return static_cast<double>(bytes) / s / (1024 * 1024);
}

long StatusKiB(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (HasPrefix(line, field)) return std::stol(line.substr(field.size()));
  }
  return 0;
}

long RssKiB(pid_t pid) { return StatusKiB(pid, "VmRSS:"); }

// Opens n idle connections through the proxy: tunnels, or opened ones with
// their TLS handshake done.
std::vector<std::unique_ptr<Stream>> IdleConnections(const std::string& proxy_host, uint16_t proxy_port,
                                                     const std::string& target, int n, SSL_CTX* tls) {
  std::vector<std::unique_ptr<Stream>> out;
  for (int i = 0; i < n; i++) {
    auto fd = Dial(proxy_host, proxy_port, 5);
    if (!fd) break;
    auto s = std::make_unique<Stream>(std::move(*fd));
    s->SetReadTimeout(5);
    s->WriteAll(fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\n", target));
    char b[64];
    boost::system::error_code ec;
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos && !ec) got.append(b, s->Read(b, sizeof b, ec));
    if (tls) {
      SSL* ssl = SSL_new(tls);
      SSL_set_tlsext_host_name(ssl, "site.test");
      s->AttachTLS(ssl);
      if (SSL_connect(ssl) != 1) {
        ERR_clear_error();
        std::fprintf(stderr, "handshake failed\n");
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// One kept-alive TLS connection to the origin asked n times: libcurl's easy
// handle against Beast over OpenSSL.
std::pair<Figures, Figures> UpstreamChoice(uint16_t port, const std::string& bundle, int n) {
  Figures curl = Latency(fmt::format("https://127.0.0.1:{}/", port), "", bundle, n);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, bundle.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  Stream s(Dial("127.0.0.1", port, 5).value());
  SSL* ssl = SSL_new(ctx);
  SSL_set1_host(ssl, "127.0.0.1");
  s.AttachTLS(ssl);
  SSL_connect(ssl);
  boost::beast::flat_buffer buf;
  std::vector<double> ms;
  for (int i = 0; i < n + 100; i++) {
    auto t0 = Steady::now();
    http::request<http::empty_body> req(http::verb::get, "/", 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::accept, "*/*");
    http::write(s, req);
    http::response<http::string_body> res;
    http::read(s, buf, res);
    if (i >= 100) ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
  }
  SSL_CTX_free(ctx);
  std::sort(ms.begin(), ms.end());
  Figures beast;
  beast.p50 = ms[ms.size() / 2];
  beast.p99 = ms[ms.size() * 99 / 100];
  return {curl, beast};
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 5000;
  const size_t big = (argc > 2 ? std::stoull(argv[2]) : 1) << 30;
  signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_ALL);
  platform::ScopedMachine machine;
  CA ca = Create(machine.Root() + "/ca").value();
  testing::TestPKI pki = testing::MakePKI({"site.test", "tunnel.test", "127.0.0.1"});
  const std::string bundle = machine.Root() + "/bundle.pem";
  (void)WriteFileAtomic(bundle, ReadFile(Paths(machine.Root() + "/ca").Cert).value() + pki.Authority.Cert);

  int pipefd[2];
  if (pipe(pipefd) != 0) return 1;
  // The filter runs in a child made by fork, before this program starts
  // any thread (the origins below start theirs after), so the child holds
  // no lock another thread took.
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    adfilter::Builder b;
    b.AddLine("||ads.example^", 1);
    b.AddLine("/banner/*/ad.png", 1);
    Options o;
    o.Addr = "127.0.0.1:0";
    o.Authority = ca;
    o.Filter = b.Build();
    o.Exceptions = std::vector<std::string>{"tunnel.test"};
    o.Resolve = [](const std::string&) -> Result<std::vector<std::string>> { return std::vector<std::string>{"127.0.0.1"}; };
    o.Internal.RootCAsPEM = pki.Authority.Cert;
    o.Internal.MitmAnyPort = true;
    o.Internal.RelayToThisComputer = true;
    o.MaxConnections = 4096;
    o.MaxPerClient = 4096;  // the idle connections below all come from one address
    o.Internal.Listening = [&](const std::string& a) { (void)!write(pipefd[1], a.data(), a.size()); ::close(pipefd[1]); };
    (void)Run(Context::Background(), std::move(o));
    _exit(0);
  }
  ::close(pipefd[1]);
  char addrbuf[64] = {};
  (void)!read(pipefd[0], addrbuf, sizeof addrbuf - 1);
  const std::string addr = addrbuf;
  const std::string proxy = "http://" + addr;
  const uint16_t proxy_port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));

  testing::Origin tls(pki.Good);
  testing::Origin plain;
  const std::string direct_url = fmt::format("https://127.0.0.1:{}/", tls.Port());
  const std::string mitm_url = fmt::format("https://site.test:{}/", tls.Port());
  const std::string tunnel_url = fmt::format("https://tunnel.test:{}/", tls.Port());

  std::printf("small page (%d sequential requests on one kept-alive connection; then 4 clients for 3 s)\n", requests);
  std::printf("%-22s %10s %10s %10s %12s\n", "path", "p50 ms", "p99 ms", "added p99", "req/s (4)");
  Figures d = Latency(direct_url, "", bundle, requests);
  double drps = Throughput(direct_url, "", bundle, 4, 3);
  std::printf("%-22s %10.3f %10.3f %10s %12.0f\n", "direct", d.p50, d.p99, "-", drps);
  for (auto [name, url] : {std::pair{"opened (MITM)", mitm_url}, std::pair{"tunnel", tunnel_url}}) {
    Figures f = Latency(url, proxy, bundle, requests);
    double rps = Throughput(url, proxy, bundle, 4, 3);
    std::printf("%-22s %10.3f %10.3f %10.3f %12.0f\n", name, f.p50, f.p99, f.p99 - d.p99, rps);
  }

  uint16_t socat_port = static_cast<uint16_t>(proxy_port + 1);
  for (;; socat_port++) {
    auto probe = Dial("127.0.0.1", socat_port, 1);
    if (!probe) break;
  }
  // Spawned, not forked: the origins' threads run by now, and a forked
  // child that allocates before exec can wait for good on a lock one of
  // them held at the fork.
  const std::string listen = fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", socat_port);
  const std::string to = fmt::format("TCP:127.0.0.1:{}", plain.Port());
  const char* socat_argv[] = {"socat", "-b65536", listen.c_str(), to.c_str(), nullptr};
  pid_t socat = -1;
  if (posix_spawnp(&socat, "socat", nullptr, nullptr, const_cast<char* const*>(socat_argv), environ) != 0) socat = -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string path = fmt::format("/bytes?n={}", big);
  std::printf("\nbulk body of %zu MiB over plain HTTP\n", big >> 20);
  std::printf("%-22s %10s\n", "path", "MB/s");
  double direct_mb = MBps(fmt::format("http://127.0.0.1:{}{}", plain.Port(), path), "", false, big);
  double socat_mb = MBps(fmt::format("http://127.0.0.1:{}{}", socat_port, path), "", false, big);
  double tunnel_mb = MBps(fmt::format("http://tunnel.test:{}{}", plain.Port(), path), proxy, true, big);
  std::printf("%-22s %10.0f\n%-22s %10.0f\n%-22s %10.0f  (%.0f%% of socat)\n", "direct", direct_mb, "socat relay",
              socat_mb, "brisel tunnel", tunnel_mb, 100 * tunnel_mb / socat_mb);

  // Uploads: the same socat relay against the filter's plain-HTTP path
  // (the request filtered, its body streamed upstream) and an opened one.
  const std::string upload = fmt::format("http://site.test:{}/upload", plain.Port());
  std::printf("\nupload of %zu MiB (POST with a length)\n", big >> 20);
  std::printf("%-22s %10s\n", "path", "MB/s");
  double up_direct = UploadMBps(fmt::format("http://127.0.0.1:{}/upload", plain.Port()), "", "", big);
  double up_socat = UploadMBps(fmt::format("http://127.0.0.1:{}/upload", socat_port), "", "", big);
  double up_plain = UploadMBps(upload, proxy, bundle, big);
  double up_opened = UploadMBps(fmt::format("https://site.test:{}/upload", tls.Port()), proxy, bundle, big);
  std::printf("%-22s %10.0f\n%-22s %10.0f\n%-22s %10.0f  (%.0f%% of socat)\n%-22s %10.0f\n", "direct", up_direct,
              "socat relay", up_socat, "brisel plain HTTP", up_plain, 100 * up_plain / up_socat, "brisel opened (TLS)",
              up_opened);
  if (socat > 0) {
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
  }

  // Memory under parallel uploads: each holds one piece at a time.
  constexpr int kUploads = 16;
  constexpr size_t kEach = size_t{60} << 20;
  long peak_before = StatusKiB(child, "VmHWM:");
  std::vector<std::thread> uploaders;
  for (int i = 0; i < kUploads; i++) uploaders.emplace_back([&] { UploadMBps(upload, proxy, bundle, kEach); });
  for (auto& t : uploaders) t.join();
  std::printf("\n%d parallel uploads of %zu MiB: the proxy's peak resident memory %ld KiB before, %ld KiB after\n",
              kUploads, kEach >> 20, peak_before, StatusKiB(child, "VmHWM:"));

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, bundle.c_str(), nullptr);
  constexpr int kIdle = 500;
  long base = RssKiB(child);
  auto tunnels = IdleConnections("127.0.0.1", proxy_port, fmt::format("tunnel.test:{}", plain.Port()), kIdle, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long with_tunnels = RssKiB(child);
  auto opened = IdleConnections("127.0.0.1", proxy_port, fmt::format("site.test:{}", tls.Port()), kIdle, ctx);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long with_opened = RssKiB(child);
  std::printf("\nmemory of the proxy process: %ld KiB before; per idle connection: tunnel %.1f KiB, opened %.1f KiB"
              " (%zu and %zu connections)\n",
              base, double(with_tunnels - base) / double(tunnels.size()),
              double(with_opened - with_tunnels) / double(opened.size()), tunnels.size(), opened.size());
  tunnels.clear();
  opened.clear();
  SSL_CTX_free(ctx);

  auto [c, b] = UpstreamChoice(tls.Port(), bundle, requests);
  std::printf("\nupstream client, %d requests on one kept-alive TLS connection to the origin\n", requests);
  std::printf("%-22s %10.3f p50 ms %10.3f p99 ms\n%-22s %10.3f p50 ms %10.3f p99 ms\n", "libcurl easy", c.p50, c.p99,
              "Beast + OpenSSL", b.p50, b.p99);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}
