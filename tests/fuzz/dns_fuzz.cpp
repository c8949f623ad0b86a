// A mutation fuzzer for the DNS wire reader and the query path, built with
// the normal toolchain (AddressSanitizer and UBSan in the sanitizer build).
// It mutates a seed corpus of real queries (random bytes, truncation, label
// and pointer tricks, counts of 0/2/65535, OPT variants) and feeds each
// message to the wire functions and to the proxy with the query handler in
// process, whose upstream answers with real and mutated replies. It checks
// that every answer is readable and belongs to its query; a broken check
// aborts. Runs for a bounded time:
//   dns_fuzz [--seconds N] [--seed S]
// Thread safety: single-threaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "internal/dnsproxy/proxy.h"
#include "internal/dnsproxy/wire.h"
#include "internal/dnstest/packets.h"
#include "internal/filter/engine.h"
#include "internal/handler/handler.h"

namespace {

using brisel::dnsproxy::Packet;
namespace dp = brisel::dnsproxy;

std::mt19937_64 rng;

size_t Pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); }

std::vector<Packet> Seeds() {
  using brisel::dnstest::AddOpt;
  using brisel::dnstest::ChainedQuery;
  using brisel::dnstest::RawQuery;
  std::vector<Packet> s;
  for (const char* n : {"ads.test", "www.example.com", "WwW.ExAmPlE.cOm", "a", "rebind.example.com", "cdn.example.com"}) {
    for (uint16_t t : {dp::qtype::A, dp::qtype::AAAA, dp::qtype::HTTPS, dp::qtype::TXT, dp::qtype::ANY}) {
      s.push_back(dp::BuildQuery(n, t, static_cast<uint16_t>(rng())));
    }
  }
  Packet e = dp::BuildQuery("ads.test", dp::qtype::A, 1);
  AddOpt(e, 4096, 0, true);
  s.push_back(e);
  AddOpt(e, 512, 1, false);  // two OPT records, the second of version 1
  s.push_back(e);
  s.push_back(RawQuery({std::string(63, '\x01'), "ads", "test"}, dp::qtype::A, 2));
  s.push_back(RawQuery({"kount.net"}, dp::qtype::A, 3));
  s.push_back(RawQuery({}, dp::qtype::NS, 4));
  for (int p : {1, 17, 64, 65}) s.push_back(ChainedQuery({"x", "ads", "test"}, dp::qtype::A, 5, p));
  return s;
}

void Mutate(Packet& p) {
  const int steps = 1 + static_cast<int>(Pick(4));
  for (int i = 0; i < steps; i++) {
    switch (Pick(9)) {
      case 0:  // flip a bit
        if (!p.empty()) p[Pick(p.size())] ^= static_cast<uint8_t>(1u << Pick(8));
        break;
      case 1:  // random byte
        if (!p.empty()) p[Pick(p.size())] = static_cast<uint8_t>(rng());
        break;
      case 2:  // truncate
        p.resize(Pick(p.size() + 1));
        break;
      case 3:  // insert random bytes
        for (size_t k = 0, n = 1 + Pick(8); k < n; k++) {
          p.insert(p.begin() + static_cast<long>(Pick(p.size() + 1)), static_cast<uint8_t>(rng()));
        }
        break;
      case 4:  // a compression pointer anywhere, to anywhere
        if (p.size() >= 2) {
          const size_t at = Pick(p.size() - 1), to = Pick(p.size() + 4);
          p[at] = static_cast<uint8_t>(0xC0 | ((to >> 8) & 0x3F));
          p[at + 1] = static_cast<uint8_t>(to);
        }
        break;
      case 5:  // a label length that lies
        if (p.size() > dp::kHeaderSize) p[dp::kHeaderSize + Pick(p.size() - dp::kHeaderSize)] = static_cast<uint8_t>(Pick(64));
        break;
      case 6:  // counts of 0, 1, 2 or 65535
        if (p.size() >= dp::kHeaderSize) {
          static constexpr uint16_t kCounts[] = {0, 1, 2, 65535};
          dp::Put16(&p[4 + 2 * Pick(4)], kCounts[Pick(4)]);
        }
        break;
      case 7:  // an OPT record of any kind
        if (p.size() >= dp::kHeaderSize) {
          brisel::dnstest::AddOpt(p, static_cast<uint16_t>(rng()), static_cast<uint8_t>(Pick(3)), Pick(2) != 0);
        }
        break;
      case 8:  // flags at random
        if (p.size() >= 4) dp::Put16(&p[2], static_cast<uint16_t>(rng()));
        break;
    }
  }
}

[[noreturn]] void Broken(const char* what, const Packet& p) {
  std::fprintf(stderr, "dns_fuzz: %s; input:", what);
  for (uint8_t b : p) std::fprintf(stderr, " %02x", b);
  std::fprintf(stderr, "\n");
  std::abort();
}

// Every wire function on one message; nothing may read out of bounds.
void FeedWire(const Packet& p, const Packet& seed) {
  dp::Question q;
  if (dp::ParseQuestion(p, &q)) {
    if (q.name_len > 253 || q.wire_len > dp::kMaxName || q.question_end > p.size()) Broken("question bounds", p);
    dp::Edns e;
    (void)dp::ReadEdns(p, q, &e);
    (void)dp::MinTTL(p, q, 0);
    (void)dp::UDPSize(p, q);
    Packet copy = p;
    dp::AgeTTLs(copy, q, 5);
    copy = p;
    if (dp::MakeReply(copy, dp::rcode::ServFail)) {
      dp::Question r;
      if (!dp::ParseQuestion(copy, &r) || !dp::SameQuestion(q, r)) Broken("MakeReply lost the question", p);
    }
    copy = p;
    (void)dp::Truncate(copy);
    // p as an answer to its seed.
    dp::Question sq;
    if (dp::ParseQuestion(seed, &sq)) {
      copy = p;
      (void)dp::FitAnswer(copy, seed, sq);
    }
  }
  std::string name;
  (void)dp::ReadName(p, Pick(p.size() + 1), &name);
  (void)dp::SkipName(p, Pick(p.size() + 1));
}

// Answers with a real reply (an address, an alias, or an address on this
// network) or a mutated one.
class FuzzUpstream final : public dp::Upstream {
 public:
  brisel::Result<Packet> Exchange(const Packet& query) override {
    Packet r = query;
    if (!dp::MakeReply(r, dp::rcode::NoError)) return brisel::Fail(brisel::Error("unreadable"));
    static const uint8_t kA[] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 168, 1, 1};
    static const uint8_t kCNAME[] = {0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 10, 3, 'a', 'd', 's', 4, 't', 'e', 's', 't', 0};
    const bool alias = Pick(2) != 0;
    // Records go after the question, before any OPT record.
    dp::Question q;
    dp::ParseQuestion(r, &q);
    const auto* rr = alias ? kCNAME : kA;
    const size_t n = alias ? sizeof kCNAME : sizeof kA;
    r.insert(r.begin() + static_cast<long>(q.question_end), rr, rr + n);
    dp::Put16(&r[6], 1);
    if (Pick(3) == 0) Mutate(r);
    // As every real upstream does, an answer to another question is refused.
    if (!dp::Matches(query, r)) return brisel::Fail(brisel::Error("answer does not match"));
    return r;
  }
  std::string Address() const override { return "fuzz"; }
  brisel::Status Close() override { return brisel::Ok(); }
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  uint64_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  rng.seed(seed);
  std::printf("dns_fuzz: seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);

  auto engine = std::make_shared<brisel::filter::Engine>();
  brisel::filter::Bundle ads;
  ads.ID = 2;
  ads.Name = "Ads";
  ads.Group = "ads";
  ads.Rules = "||ads.test^\n";
  if (!engine->Load({ads})) return 2;
  engine->LoadUser({"myblock.test"}, {"allowed.test"});
  brisel::handler::HandlerConfig hc;
  hc.Engine = engine;
  auto handler = brisel::handler::NewHandler(std::move(hc));
  auto ups = std::make_shared<dp::UpstreamConfig>();
  ups->upstreams.push_back(std::make_shared<FuzzUpstream>());
  dp::ProxyConfig pc;
  pc.udp_listen_addrs = {{"127.0.0.1", 0}};  // never started: queries are fed in process
  pc.upstream_config = ups;
  pc.handler = handler->ProxyHandler();
  pc.refuse_any = true;
  pc.cache_enabled = true;
  pc.cache_size_bytes = 1 << 20;
  auto proxy = dp::Proxy::New(pc);
  if (!proxy) return 2;

  const std::vector<Packet> seeds = Seeds();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  uint64_t by_rcode[16] = {};
  dp::DNSContext ctx;
  while (std::chrono::steady_clock::now() < end) {
    for (int batch = 0; batch < 256; batch++, runs++) {
      const Packet& s = seeds[Pick(seeds.size())];
      Packet p = s;
      Mutate(p);
      FeedWire(p, s);
      ctx.req = p;
      ctx.q = dp::Question{};
      (*proxy)->Serve(ctx);
      if (ctx.res.size() >= dp::kHeaderSize) by_rcode[ctx.res[3] & 0x0F]++;
      dp::Question q, a;
      if (!ctx.res.empty() && dp::ParseQuestion(p, &q) && !q.IsResponse()) {
        if (!dp::ParseQuestion(ctx.res, &a) && dp::Get16(&ctx.res[4]) != 0) Broken("unreadable answer", p);
        if (dp::Get16(ctx.res.data()) != q.id) Broken("answer with another ID", p);
        if (dp::Get16(&ctx.res[4]) == 1 && !dp::SameQuestion(q, a)) Broken("answer to another question", p);
      }
    }
  }
  std::printf("dns_fuzz: %llu inputs, no fault; answers:", static_cast<unsigned long long>(runs));
  for (int rc = 0; rc < 16; rc++) {
    if (by_rcode[rc]) std::printf(" %s %llu", std::string(dp::RcodeName(rc)).c_str(), static_cast<unsigned long long>(by_rcode[rc]));
  }
  std::printf("\n");
  return 0;
}
