// DNS messages the query handler writes and reads in wire form: its block
// answers (in each block mode), the empty safe-search reply, the question
// name as the client spelled it, the safe-search relabelling of an answer,
// and the looks at an upstream answer (its own block, its aliases and
// addresses). Everything works on caller-owned buffers and, on the block
// path, writes into the reused response buffer without allocating.
// Thread safety: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/dnsproxy/wire.h"

namespace brisel::handler {

// A name in presentation form with its trailing dot, case as sent, special
// characters escaped as \. \\ and \DDD; at most 255 labels' worth.
struct SentName {
  std::array<char, 1024> buf{};
  size_t len = 0;
  std::string_view View() const { return {buf.data(), len}; }
  // Less one trailing dot (the root "." gives "").
  std::string_view Bare() const {
    return len > 0 && buf[len - 1] == '.' ? std::string_view(buf.data(), len - 1) : View();
  }
};

// The question's name as sent, from its wire form (so it is read once, by
// the one reader of questions).
void SentNameOf(const dnsproxy::Question& q, SentName* out);

// Block answers, each a reply to req (same ID, QR, its opcode, RD and CD
// copied for QUERY, RA set, AA clear, the question written in full, no
// EDNS record: the proxy adds one when the query had it), written into out. mode is the block mode text; an unknown mode gives
// NXDOMAIN without SOA. Returns false when req cannot be parsed.
bool BlockResponse(const dnsproxy::Packet& req, const dnsproxy::Question& q,
                   std::string_view mode, dnsproxy::Packet* out);

// A reply with this rcode and no records (the safe-search answer to SVCB
// and HTTPS queries).
bool EmptyReply(const dnsproxy::Packet& req, const dnsproxy::Question& q, int rcode,
                dnsproxy::Packet* out);

// req with its first question's name replaced by name (presentation form,
// fully qualified), into out. False when name is not a valid name.
bool ReplaceQuestionName(const dnsproxy::Packet& req, const dnsproxy::Question& q,
                         std::string_view name, dnsproxy::Packet* out);

// Rewrites a response for a safe-search target under the asked name: the
// question becomes askedQuestion (the request's question bytes), answers
// keep only their A and AAAA records, owned by the asked name, authority
// goes, and additional keeps only an OPT record. False when malformed.
bool Relabel(dnsproxy::Packet& res, std::span<const uint8_t> askedQuestion);

// The reason when res is a filtering upstream's own block: "no such domain"
// (NXDOMAIN without SOA) or "null address" (NOERROR whose answers are all
// A/AAAA with the unspecified address); empty otherwise.
std::string_view UpstreamBlockReason(std::span<const uint8_t> res);

// Calls fn(target) for each CNAME of the answer section in order (targets
// lower case, no final dot) until fn returns true; returns that.
template <class Fn>
bool AnyCNAME(std::span<const uint8_t> res, Fn&& fn);

// Calls fn(bytes, len) with the address bytes (4 or 16) of each A and AAAA
// record of the answer section in order until fn returns true.
template <class Fn>
bool AnyAddress(std::span<const uint8_t> res, Fn&& fn);

// The response code of res, or -1 when it is too short.
int ResponseCode(std::span<const uint8_t> res);

// ---- templates ----
template <class Fn>
bool AnyCNAME(std::span<const uint8_t> res, Fn&& fn) {
  dnsproxy::Question q;
  if (!dnsproxy::ParseQuestion(res, &q)) return false;
  bool found = false;
  std::string target;
  dnsproxy::ForEachRecord(res, q, [&](const dnsproxy::Record& r) {
    if (r.section != 1) return false;
    if (r.type != dnsproxy::qtype::CNAME) return true;
    target.clear();
    if (dnsproxy::ReadName(res, r.rdata_off, &target) == 0) return true;
    found = fn(std::string_view(target));
    return !found;
  });
  return found;
}

template <class Fn>
bool AnyAddress(std::span<const uint8_t> res, Fn&& fn) {
  dnsproxy::Question q;
  if (!dnsproxy::ParseQuestion(res, &q)) return false;
  bool found = false;
  dnsproxy::ForEachRecord(res, q, [&](const dnsproxy::Record& r) {
    if (r.section != 1) return false;
    const bool a = r.type == dnsproxy::qtype::A && r.rdlength == 4;
    const bool aaaa = r.type == dnsproxy::qtype::AAAA && r.rdlength == 16;
    if (!a && !aaaa) return true;
    found = fn(&res[r.rdata_off], static_cast<size_t>(r.rdlength));
    return !found;
  });
  return found;
}

}  // namespace brisel::handler
