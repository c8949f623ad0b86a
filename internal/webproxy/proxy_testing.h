// For this package's tests only: one shared fixture (a simulated machine,
// the filter's authority, a test PKI and a small ad-filter engine), a
// filter run for the length of a test, the real curl through it and raw
// reads of its answers.
// Thread safety: the fixture is made once; a Running filter is used from
// its test's thread.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <regex>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/dnstest/unbound.h"
#include "internal/platform/sim_testing.h"
#include "internal/webproxy/origin_testing.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy::proxytest {

using testing::Origin;


// Names the test resolver answers with 127.0.0.1 ("nowhere.test" with
// nothing); the origins' certificates carry all of them.
inline const std::vector<std::string> kNames = {"site.test",  "other.test", "ads.test", "x.tunnel.test",
                                         "paypal.com", "firstbank.test", "127.0.0.1"};

struct Shared {
  platform::ScopedMachine machine;
  CA authority;
  testing::TestPKI pki;
  std::shared_ptr<const adfilter::Engine> filter;
  std::string bundle;  // the filter's authority and the test authority, for curl
  std::string testCA;  // the test authority alone
};

inline Shared& Fixture() {
  static Shared* s = [] {
    auto* sh = new Shared;
    sh->authority = Create(sh->machine.Root() + "/ca").value();
    sh->pki = testing::MakePKI(kNames);
    adfilter::Builder b;
    b.AddLine("||ads.test^", 1);
    b.AddLine("/banner.png", 1);
    b.AddLine("/blocked-page.html$document", 1);
    sh->filter = b.Build();
    std::string brisel = ReadFile(Paths(sh->machine.Root() + "/ca").Cert).value();
    sh->bundle = sh->machine.Root() + "/bundle.pem";
    sh->testCA = sh->machine.Root() + "/test-ca.pem";
    EXPECT_TRUE(WriteFileAtomic(sh->bundle, brisel + sh->pki.Authority.Cert));
    EXPECT_TRUE(WriteFileAtomic(sh->testCA, sh->pki.Authority.Cert));
    return sh;
  }();
  return *s;
}

inline Resolver TestResolver() {
  return [](const std::string& host) -> Result<std::vector<std::string>> {
    if (host == "nowhere.test") return std::vector<std::string>{};
    if (HasSuffix(host, ".test") || host == "paypal.com") return std::vector<std::string>{"127.0.0.1"};
    return Fail(Error("not a test name"));
  };
}

inline Options TestOptions() {
  Options o;
  o.Addr = "127.0.0.1:0";
  o.Authority = Fixture().authority;
  o.Filter = Fixture().filter;
  o.Exceptions = std::vector<std::string>{"*.tunnel.test"};
  o.Resolve = TestResolver();
  o.Internal.RootCAsPEM = Fixture().pki.Authority.Cert;
  o.Internal.MitmAnyPort = true;
  o.Internal.RelayToThisComputer = true;
  return o;
}

// One running filter, stopped when the test ends.
class Running {
 public:
  explicit Running(Options o) : ctx_(Context::WithCancel(Context::Background())) {
    // Shared with the filter's thread, which may report its address after
    // this constructor has given up waiting.
    auto addr = std::make_shared<std::promise<std::string>>();
    auto f = addr->get_future();
    o.Internal.Listening = [addr](const std::string& a) { addr->set_value(a); };
    done_ = std::async(std::launch::async, [this, o = std::move(o)]() mutable { return Run(ctx_, std::move(o)); });
    // A limit for a failure, not a measurement: a busy machine may start
    // the filter's thread late.
    if (f.wait_for(std::chrono::seconds(30)) == std::future_status::ready) addr_ = f.get();
  }
  ~Running() { Stop(); }
  Status Stop() {
    ctx_.Cancel();
    return done_.valid() ? done_.get() : Ok();
  }
  const std::string& Addr() const { return addr_; }
  std::string URL() const { return "http://" + addr_; }
  // A raw connection to the filter (reads time out after 5 s).
  std::unique_ptr<Stream> Connect() const {
    std::string host, port;
    SplitHostPort(addr_, &host, &port, "");
    auto fd = Dial(host, static_cast<uint16_t>(std::stoi(port)), 5);
    if (!fd) return nullptr;
    auto s = std::make_unique<Stream>(std::move(*fd));
    s->SetReadTimeout(5);
    return s;
  }

 private:
  Context ctx_;
  std::future<Status> done_;
  std::string addr_;
};

struct CurlOut {
  int status = 0;  // curl's exit status
  std::string out;  // standard output and error together
};

inline CurlOut Curl(const Running& p, std::vector<std::string> args, const std::string& cacert = Fixture().bundle) {
  std::vector<std::string> argv = {"curl", "-sS", "-v", "--stderr", "-", "--max-time", "10", "--noproxy", "",
                                   "--cacert", cacert};
  if (!p.Addr().empty()) argv.insert(argv.end(), {"-x", p.URL()});
  argv.insert(argv.end(), args.begin(), args.end());
  CurlOut r;
  r.out = dnstest::RunCommand(argv, &r.status);
  return r;
}

inline std::string IssuerOf(const std::string& out) {
  std::smatch m;
  std::regex re("issuer: ([^\\r\\n]*)");
  return std::regex_search(out, m, re) ? m[1].str() : "";
}

inline bool Has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Reads until the text holds want (or the stream ends or times out; an
// empty want reads to the end); one byte at a time when exact, so nothing
// behind want is taken.
inline std::string ReadUntil(Stream& s, std::string_view want, bool exact = false) {
  std::string got;
  char b[4096];
  boost::system::error_code ec;
  while ((want.empty() || !Has(got, want)) && !ec) got.append(b, s.Read(b, exact ? 1 : sizeof b, ec));
  return got;
}

inline std::string HTTPS(const Origin& o, const std::string& host, const std::string& path = "/") {
  return fmt::format("https://{}:{}{}", host, o.Port(), path);
}

}  // namespace brisel::webproxy::proxytest
