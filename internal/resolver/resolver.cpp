#include "internal/resolver/resolver.h"

#include <algorithm>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/dnsproxy/netutil.h"

namespace brisel::resolver {

using dnsproxy::UpstreamConfig;
using dnsproxy::UpstreamOptions;
using dnsproxy::UpstreamPtr;

namespace {

constexpr std::string_view kDefaultProvider = "cloudflare";
constexpr Duration kDefaultTimeout = Second * 5;
constexpr uint16_t kDefaultPort = 53;
constexpr const char* kDefaultListen = "127.0.0.1";

// The transports an operator has an address for, in the order doh, dot,
// plain.
std::vector<providers::Transport> transportsOf(const providers::Provider& p) {
  std::vector<providers::Transport> out;
  for (std::string_view t : {providers::kDoH, providers::kDoT, providers::kPlain}) {
    if (p.Address(t)) out.emplace_back(t);
  }
  return out;
}


// The custom upstream text as address lines.
std::vector<std::string> upstreamLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& l : Split(text, "\n")) {
    std::string_view t = TrimSpace(l);
    if (!t.empty()) lines.emplace_back(t);
  }
  return lines;
}

// Whether an upstream address line names a host, which a bootstrap
// resolver must look up; an address at an IP needs none. A line that does
// not parse counts as naming one, so its own error comes from the parser.
bool namesHost(std::string_view line) {
  if (HasPrefix(line, "[/")) {
    const size_t close = line.find("/]");
    if (close == std::string_view::npos) return true;
    line = TrimSpace(line.substr(close + 2));
    if (line == "#") return false;
  }
  if (const size_t sep = line.find("://"); sep != std::string_view::npos) line.remove_prefix(sep + 3);
  auto hp = dnsproxy::SplitHostPort(line.substr(0, line.find('/')), 53);
  return !hp || !dnsproxy::IsIP(hp->host);
}

// The transport of one address line by its scheme: https DoH, tls DoT,
// anything else (udp, tcp, none) plain DNS; "" for a line that sends
// nowhere ("[/d/]#").
std::string_view transportOfLine(std::string_view line) {
  if (HasPrefix(line, "[/")) {
    const size_t close = line.find("/]");
    line = close == std::string_view::npos ? std::string_view() : TrimSpace(line.substr(close + 2));
    if (line == "#") return {};
  }
  const size_t sep = line.find("://");
  const std::string scheme = sep == std::string_view::npos ? std::string() : ToLower(line.substr(0, sep));
  if (scheme == "https") return providers::kDoH;
  if (scheme == "tls") return providers::kDoT;
  return providers::kPlain;
}

std::vector<std::string> addressesOf(const std::vector<UpstreamPtr>& ups) {
  std::vector<std::string> out;
  out.reserve(ups.size());
  for (const auto& u : ups) out.push_back(u->Address());
  return out;
}

}  // namespace

std::string transportInUse(const Config& cfg) {
  if (cfg.Upstream.empty()) return cfg.Transport;
  std::vector<std::string> seen;
  for (const std::string& line : upstreamLines(cfg.Upstream)) {
    const std::string t(transportOfLine(line));
    if (!t.empty() && std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(t);
  }
  return JoinStrings(seen, ",");
}

std::optional<providers::Transport> siblingTransport(const providers::Provider& sib,
                                                     const providers::Transport& current) {
  auto ts = transportsOf(sib);
  if (ts.empty()) return std::nullopt;
  if (std::find(ts.begin(), ts.end(), current) != ts.end()) return current;
  return ts.front();
}

std::optional<providers::Transport> alternateTransport(const providers::Provider& alt,
                                                       const providers::Transport& current) {
  auto t = siblingTransport(alt, current);
  if (t == providers::kPlain) return std::nullopt;
  return t;
}

Config withDefaults(Config cfg) {
  if (cfg.Provider.ID.empty()) {
    if (auto p = providers::ByID(kDefaultProvider)) cfg.Provider = *p;
  }
  if (cfg.Transport.empty()) cfg.Transport = providers::kDoH;
  if (cfg.Listen.empty()) cfg.Listen = kDefaultListen;
  if (cfg.Port == 0) cfg.Port = kDefaultPort;
  if (cfg.Timeout <= Duration()) cfg.Timeout = kDefaultTimeout;
  return cfg;
}

std::vector<std::string> listenAddrs(const std::string& ip) {
  if (!dnsproxy::IsLoopbackIP(ip)) return {ip};
  bool v6 = ip.find(':') != std::string::npos;
  return {ip, v6 ? "127.0.0.1" : "::1"};
}

// Builds a Resolver step by step; each step's failure ends New.
class Builder {
 public:
  Builder(Config cfg, Hooks hooks) : cfg_(withDefaults(std::move(cfg))), hooks_(std::move(hooks)) {}

  Result<std::unique_ptr<Resolver>> Build();

 private:
  std::string fromProvider(const std::string& addr) const {
    return hooks_.address ? hooks_.address(addr) : addr;
  }
  std::vector<std::string> fromProvider(const std::vector<std::string>& addrs) const {
    std::vector<std::string> out;
    for (const auto& a : addrs) out.push_back(fromProvider(a));
    return out;
  }
  [[nodiscard]] Status selectPrimary();
  [[nodiscard]] Result<std::shared_ptr<dnsproxy::HostResolver>> bootstrap(
      const std::vector<std::string>& addrs, const std::string& forUpstream) const;
  [[nodiscard]] Result<std::unique_ptr<FallbackTier>> alternate() const;
  [[nodiscard]] Result<std::unique_ptr<FallbackTier>> plainFallback() const;
  [[nodiscard]] Result<std::vector<std::unique_ptr<FallbackTier>>> fallbackTiers() const;
  void placeTiers(std::vector<std::unique_ptr<FallbackTier>> fallback);
  [[nodiscard]] Status createProxy();
  [[nodiscard]] Status unfilteredSibling();

  Config cfg_;
  Hooks hooks_;
  std::unique_ptr<Resolver> r_{new Resolver()};
  std::vector<std::string> bootstrapAddrs_;
  UpstreamOptions opts_;
  std::shared_ptr<UpstreamConfig> primary_, fallback_;
};

Status Builder::selectPrimary() {
  if (!cfg_.Upstream.empty()) {
    r_->upstream_ = cfg_.Upstream;
  } else {
    auto a = cfg_.Provider.Address(cfg_.Transport);
    if (!a) return Fail(Wrapf(a.error(), "selecting upstream"));
    r_->upstream_ = fromProvider(*a);
  }
  bootstrapAddrs_ = cfg_.Bootstrap.empty() ? fromProvider(cfg_.Provider.Bootstrap()) : cfg_.Bootstrap;
  const std::vector<std::string> lines = upstreamLines(r_->upstream_);
  const bool needed = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return namesHost(l); });
  if (needed || !bootstrapAddrs_.empty()) {
    auto boot = bootstrap(bootstrapAddrs_, cfg_.Upstream);
    if (!boot) return Fail(boot.error());
    opts_.bootstrap = *boot;
  }
  opts_.timeout = cfg_.Timeout;
  opts_.ca_file = hooks_.ca_file;
  auto ups = dnsproxy::ParseUpstreamsConfig(lines, opts_);
  if (ups && (*ups)->upstreams.empty() && (*ups)->domain_reserved.empty() &&
      (*ups)->specified_domain.empty()) {
    ups = Fail(Error("no upstream address"));
  }
  if (!ups) return Fail(Wrapf(ups.error(), "parsing upstream {}", Quote(r_->upstream_)));
  primary_ = *ups;
  return Ok();
}

Result<std::shared_ptr<dnsproxy::HostResolver>> Builder::bootstrap(
    const std::vector<std::string>& addrs, const std::string& forUpstream) const {
  if (addrs.empty()) return Fail(Errorf("no bootstrap addresses for upstream {}", Quote(forUpstream)));
  std::vector<std::shared_ptr<dnsproxy::HostResolver>> all;
  for (const std::string& a : addrs) {
    auto b = dnsproxy::NewBootstrapResolver(a, cfg_.Timeout);
    if (!b) return Fail(Wrapf(b.error(), "bootstrap resolver {}", Quote(a)));
    all.push_back(dnsproxy::NewCachingResolver(*b));
  }
  return dnsproxy::NewParallelResolver(std::move(all));
}

Result<std::unique_ptr<FallbackTier>> Builder::alternate() const {
  if (cfg_.NoAlternate || !cfg_.Upstream.empty() || cfg_.Transport == providers::kPlain) return nullptr;
  auto alt = cfg_.Provider.AlternateProvider();
  if (!alt) return nullptr;
  auto t = alternateTransport(*alt, cfg_.Transport);
  if (!t) return nullptr;
  auto addr = alt->Address(*t);
  if (!addr) return Fail(Wrapf(addr.error(), "selecting the alternate upstream"));
  std::string a = fromProvider(*addr);
  std::vector<std::string> list = fromProvider(alt->Bootstrap());
  list.insert(list.end(), cfg_.Bootstrap.begin(), cfg_.Bootstrap.end());
  auto boot = bootstrap(list, a);
  if (!boot) return Fail(boot.error());
  UpstreamOptions o = opts_;
  o.bootstrap = *boot;
  auto u = dnsproxy::AddressToUpstream(a, o);
  if (!u) return Fail(Wrapf(u.error(), "parsing the alternate upstream {}", Quote(a)));
  return std::make_unique<FallbackTier>(Tier(kAlternateTier), std::vector<UpstreamPtr>{*u});
}

Result<std::unique_ptr<FallbackTier>> Builder::plainFallback() const {
  bool wanted = !cfg_.Upstream.empty() || cfg_.Transport != providers::kPlain ||
                cfg_.Provider.UnfilteredSibling().has_value();
  if (!wanted || bootstrapAddrs_.empty()) return nullptr;
  std::vector<UpstreamPtr> ups;
  for (const std::string& a : bootstrapAddrs_) {
    auto u = dnsproxy::AddressToUpstream(a, opts_);
    if (!u) return Fail(Wrapf(u.error(), "parsing fallback {}", Quote(a)));
    ups.push_back(*u);
  }
  return std::make_unique<FallbackTier>(Tier(kPlainTier), std::move(ups));
}

Result<std::vector<std::unique_ptr<FallbackTier>>> Builder::fallbackTiers() const {
  std::vector<std::unique_ptr<FallbackTier>> out;
  if (cfg_.NoFallback) return out;
  auto alt = alternate();
  if (!alt) return Fail(alt.error());
  if (*alt) out.push_back(std::move(*alt));
  auto plain = plainFallback();
  if (!plain) return Fail(plain.error());
  if (*plain) out.push_back(std::move(*plain));
  return out;
}

void Builder::placeTiers(std::vector<std::unique_ptr<FallbackTier>> fallback) {
  if (fallback.empty()) return;
  if (!primary_->domain_reserved.empty() || !primary_->specified_domain.empty()) {
    // Domain-specific upstreams stay as they are; the chain takes over when
    // the proxy's own upstreams fail.
    r_->chain_ = std::make_shared<Tiered>(std::move(fallback), cfg_.OnFallback, hooks_.now);
    fallback_ = std::make_shared<UpstreamConfig>();
    fallback_->upstreams.push_back(r_->chain_);
    return;
  }
  std::vector<std::unique_ptr<FallbackTier>> all;
  all.push_back(std::make_unique<FallbackTier>(Tier(kPrimaryTier), primary_->upstreams));
  for (auto& t : fallback) all.push_back(std::move(t));
  r_->chain_ = std::make_shared<Tiered>(std::move(all), cfg_.OnFallback, hooks_.now);
  primary_->upstreams = {r_->chain_};
}

Status Builder::createProxy() {
  dnsproxy::ProxyConfig pc;
  for (const std::string& ip : listenAddrs(cfg_.Listen)) {
    pc.udp_listen_addrs.push_back({ip, cfg_.Port});
    pc.tcp_listen_addrs.push_back({ip, cfg_.Port});
  }
  pc.upstream_config = primary_;
  pc.fallback_upstream_config = fallback_;
  pc.handler = cfg_.Handler;
  pc.upstream_mode = dnsproxy::UpstreamMode::LoadBalance;
  pc.cache_enabled = cfg_.CacheSizeBytes > 0;
  pc.cache_size_bytes = pc.cache_enabled ? cfg_.CacheSizeBytes : 0;
  pc.refuse_any = true;
  pc.own_queries = r_->own_;
  r_->proxyCfg_ = pc;
  auto p = dnsproxy::Proxy::New(std::move(pc));
  if (!p) return Fail(Wrapf(p.error(), "creating proxy"));
  r_->proxy_ = std::move(*p);
  return Ok();
}

Status Builder::unfilteredSibling() {
  if (!cfg_.Upstream.empty()) return Ok();
  auto sib = cfg_.Provider.UnfilteredSibling();
  if (!sib) return Ok();
  auto t = siblingTransport(*sib, cfg_.Transport);
  if (!t) return Ok();
  auto addr = sib->Address(*t);
  if (!addr) return Fail(Wrapf(addr.error(), "selecting the unfiltered upstream"));
  std::string a = fromProvider(*addr);
  auto ups = dnsproxy::ParseUpstreamsConfig({a}, opts_);
  if (!ups) return Fail(Wrapf(ups.error(), "parsing the unfiltered upstream {}", Quote(a)));
  bool cache = cfg_.CacheSizeBytes > 0;
  r_->unfiltered_ = resolver::Unfiltered{
      *sib, *t, a, dnsproxy::NewCustomUpstreamConfig(*ups, cache, cache ? cfg_.CacheSizeBytes : 0)};
  return Ok();
}

Result<std::unique_ptr<Resolver>> Builder::Build() {
  if (cfg_.CacheSizeBytes > dnsproxy::Cache::kMaxBytes) {
    // The cache takes memory only as answers fill it, so a budget this
    // large is safe; past this it could not be used at all.
    log::Warn("listener.cache_size_bytes is more than the answer cache can use; it is held to the most it can",
              {{"cache_size_bytes", cfg_.CacheSizeBytes}, {"held_to", dnsproxy::Cache::kMaxBytes}});
    cfg_.CacheSizeBytes = dnsproxy::Cache::kMaxBytes;
  }
  if (auto st = selectPrimary(); !st) return Fail(st.error());
  auto fallback = fallbackTiers();
  if (!fallback) return Fail(fallback.error());
  const int64_t tiers = static_cast<int64_t>(fallback->size());
  placeTiers(std::move(*fallback));
  if (auto st = createProxy(); !st) return Fail(st.error());
  if (auto st = unfilteredSibling(); !st) return Fail(st.error());
  r_->probeTimeout_ = cfg_.Timeout * (tiers + 1) + Second;
  r_->cfg_ = std::move(cfg_);
  return std::move(r_);
}

Result<std::unique_ptr<Resolver>> New(Config cfg) { return NewWithHooks(std::move(cfg), Hooks{}); }

Result<std::unique_ptr<Resolver>> NewWithHooks(Config cfg, Hooks hooks) {
  return Builder(std::move(cfg), std::move(hooks)).Build();
}

Resolver::~Resolver() {
  // The proxy stops first, so no query is using an upstream while they close.
  proxy_.reset();
}

Status Resolver::Start(const Context&) {
  if (auto st = proxy_->Start(); !st) return Fail(Wrapf(st.error(), "starting proxy"));
  log::Info("resolver listening", {{"addr", Addr()},
                                   {"provider", cfg_.Provider.Name},
                                   {"transport", transportInUse(cfg_)},
                                   {"upstream", upstream_}});
  return Ok();
}

Status Resolver::Stop(const Context& ctx) {
  if (auto st = proxy_->Shutdown(ctx); !st) return Fail(Wrapf(st.error(), "stopping proxy"));
  if (unfiltered_ && unfiltered_->Upstream) {
    if (auto st = unfiltered_->Upstream->Close(); !st) {
      log::Debug("closing the unfiltered upstream", {{"err", st.error()}});
    }
  }
  log::Info("resolver stopped");
  return Ok();
}

std::string Resolver::Addr() const { return dnsproxy::JoinHostPort(cfg_.Listen, cfg_.Port); }

Layout Resolver::Inspect() const {
  const dnsproxy::ProxyConfig& pc = proxyCfg_;
  Layout l;
  l.udp = pc.udp_listen_addrs;
  l.tcp = pc.tcp_listen_addrs;
  l.general = addressesOf(pc.upstream_config->upstreams);
  if (pc.fallback_upstream_config) l.fallback = addressesOf(pc.fallback_upstream_config->upstreams);
  if (chain_) {
    for (const auto& t : chain_->Tiers()) l.tiers.emplace_back(t->Name, addressesOf(t->Ups));
  }
  l.tiers_are_fallback = chain_ && pc.fallback_upstream_config != nullptr;
  l.cache_enabled = pc.cache_enabled;
  l.cache_size_bytes = pc.cache_size_bytes;
  l.refuse_any = pc.refuse_any;
  l.load_balance = pc.upstream_mode == dnsproxy::UpstreamMode::LoadBalance;
  l.has_handler = static_cast<bool>(pc.handler);
  l.probe_timeout = probeTimeout_;
  return l;
}

}  // namespace brisel::resolver
