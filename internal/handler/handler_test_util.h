// Helpers for the query handler's tests: a recorder that keeps what it is
// given, and a reader that turns an answer into short comparable texts.
// Thread safety: Keep is safe for concurrent use; the rest are pure.
#pragma once

#include <arpa/inet.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/dnsproxy/wire.h"
#include "internal/decision/decision.h"

namespace brisel::handler::testing {

// Keeps every event in memory.
class Keep : public decision::Recorder {
 public:
  void Record(decision::Event e) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<decision::Event> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<decision::Event> events_;
};

// An answer in words: rcode name, the records of each section as "TYPE
// data" ("A 1.2.3.4", "CNAME x.test", "SOA localhost brisel.invalid 1 10"),
// and the owner names of answer records.
struct Summary {
  std::string rcode;
  std::vector<std::string> answer, authority, additional;
  std::vector<std::string> owners;
  uint16_t id = 0;
  uint16_t flags = 0;
  bool ok = false;
};

inline std::string Addr(const uint8_t* p, size_t len) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(len == 4 ? AF_INET : AF_INET6, p, buf, sizeof buf);
  return buf;
}

// Reads an owner name keeping its letter case.
inline std::string OwnerAsSent(const dnsproxy::Packet& m, size_t off) {
  std::string out;
  for (int hops = 0; off < m.size() && hops < 20;) {
    uint8_t n = m[off];
    if ((n & 0xC0) == 0xC0) {
      off = ((n & 0x3F) << 8) | m[off + 1];
      hops++;
      continue;
    }
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(&m[off + 1]), n);
    out += '.';
    off += 1 + n;
  }
  return out;
}

inline Summary Summarize(const dnsproxy::Packet& m) {
  Summary s;
  dnsproxy::Question q;
  if (!dnsproxy::ParseQuestion(m, &q)) return s;
  s.ok = true;
  s.id = q.id;
  s.flags = q.flags;
  s.rcode = std::string(dnsproxy::RcodeName(q.Rcode()));
  dnsproxy::ForEachRecord(m, q, [&](const dnsproxy::Record& r) {
    std::string text;
    const uint8_t* d = &m[r.rdata_off];
    switch (r.type) {
      case dnsproxy::qtype::A:
      case dnsproxy::qtype::AAAA:
        text = fmt::format("{} {}", r.type == 1 ? "A" : "AAAA", Addr(d, r.rdlength));
        break;
      case dnsproxy::qtype::CNAME: {
        std::string t;
        dnsproxy::ReadName(m, r.rdata_off, &t);
        text = "CNAME " + t;
        break;
      }
      case dnsproxy::qtype::SOA: {
        std::string mname, rname;
        size_t off = dnsproxy::ReadName(m, r.rdata_off, &mname);
        off = dnsproxy::ReadName(m, off, &rname);
        text = fmt::format("SOA {} {} {} {}", mname, rname, dnsproxy::Get32(&m[off]),
                           dnsproxy::Get32(&m[off + 16]));
        break;
      }
      case dnsproxy::qtype::OPT:
        text = "OPT";
        break;
      default:
        text = fmt::format("TYPE{}", r.type);
    }
    if (r.section == 1) {
      s.answer.push_back(text);
      s.owners.push_back(OwnerAsSent(m, r.name_off) + fmt::format(" ttl={}", r.ttl));
    }
    if (r.section == 2) s.authority.push_back(text);
    if (r.section == 3) s.additional.push_back(text);
    return true;
  });
  return s;
}

}  // namespace brisel::handler::testing
