// The name checks of a CONNECT before it is relayed or opened: the look-up
// of the name within its time limit, and whether a bank-like name is young
// enough to be opened.
#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"
#include "internal/webproxy/sensitive.h"

namespace brisel::webproxy {

namespace {

// A bank-like name registered longer ago than this is taken for the bank.
constexpr Duration kYoungBank = Hour * (24 * 365);

// The addresses the system resolver gives for host.
Result<std::vector<std::string>> SystemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) return Fail(Error(gai_strerror(rc)));
  std::vector<std::string> found;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char buf[64] = {};
    if (getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0) {
      found.emplace_back(buf);
    }
  }
  freeaddrinfo(res);
  return found;
}

// What resolve gives for host within limit; nothing past it. The look-up
// runs on a thread of its own, so a resolver that hangs cannot hold the
// connection; an abandoned look-up ends by itself and is forgotten.
std::vector<std::string> LookupWithin(Resolver resolve, const std::string& host, std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::string> found;  // guarded by mu
  };
  auto sh = std::make_shared<Shared>();
  std::thread([sh, resolve = std::move(resolve), host] {
    auto r = resolve(host);
    std::lock_guard lock(sh->mu);
    if (r) sh->found = std::move(*r);
    sh->done = true;
    sh->cv.notify_all();
  }).detach();
  std::unique_lock lock(sh->mu);
  if (!sh->cv.wait_for(lock, limit, [&] { return sh->done; })) return {};
  return std::move(sh->found);
}

}  // namespace

bool Proxy::resolvable(const std::string& host, std::vector<std::string>* addrs) const {
  std::vector<std::string> found;
  if (IsIPLiteral(host)) {
    found.push_back(host);
  } else {
    found = LookupWithin(opts_.Resolve ? opts_.Resolve : Resolver(SystemLookup), host, opts_.LookupTimeout);
  }
  std::erase_if(found, [](const std::string& a) { return a == "0.0.0.0" || a == "::"; });
  if (addrs) *addrs = found;
  return !found.empty();
}

// Bank-like names stay unopened, except one whose domain was registered
// less than a year ago: that is the look-alike the new-site warning is
// for, and it can only reach the page on an opened connection. An age
// that cannot be learnt in time keeps the name unopened.
bool Proxy::neverOpen(std::string_view name) const {
  std::string host = ToLower(name);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (!namedSensitive(host)) return false;
  std::shared_ptr<const SiteAges> ages = opts_.NewSites ? opts_.NewSites() : nullptr;
  if (!ages) return true;
  const Context ctx = Context::WithTimeout(Context::Background(), Duration(opts_.SiteAgeTimeout));
  const Time registered = ages->Young(ctx, host).Registered;
  if (ctx.Done() || registered.IsZero() || Time::Now() - registered >= kYoungBank) return true;
  const CivilTime day = registered.UTCCivil();
  log::Info("opening a site named like a bank: its domain was registered recently",
            {{"host", host}, {"registered", fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day)}});
  return false;
}

}  // namespace brisel::webproxy
