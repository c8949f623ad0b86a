// A small bounds-checked reader and writer of DNS messages in wire form,
// for the proxy's hot path: it reads the header and question in place,
// walks resource records to find and adjust TTLs, and turns a query into a
// short answer (an error code, or an empty answer) without allocating.
// Thread safety: pure functions over caller-owned buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::dnsproxy {

using Packet = std::vector<uint8_t>;

inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kMaxName = 255;  // bytes of a name on the wire
// Compression pointers followed while reading one name; a longer chain is
// malformed. Every reader of names (proxy, cache, handler) uses this one.
inline constexpr int kMaxPointers = 64;
// The UDP payload size this server announces in its OPT records: the size
// that avoids IP fragmentation on common paths.
inline constexpr uint16_t kOurUDPSize = 1232;

namespace rcode {
inline constexpr int BadVers = 16;  // extended (RFC 6891): its high bits live in the OPT record
inline constexpr int NoError = 0;
inline constexpr int FormErr = 1;
inline constexpr int ServFail = 2;
inline constexpr int NXDomain = 3;
inline constexpr int NotImp = 4;
inline constexpr int Refused = 5;
}  // namespace rcode

namespace qtype {
inline constexpr uint16_t A = 1;
inline constexpr uint16_t NS = 2;
inline constexpr uint16_t CNAME = 5;
inline constexpr uint16_t SOA = 6;
inline constexpr uint16_t PTR = 12;
inline constexpr uint16_t MX = 15;
inline constexpr uint16_t TXT = 16;
inline constexpr uint16_t AAAA = 28;
inline constexpr uint16_t SRV = 33;
inline constexpr uint16_t OPT = 41;
inline constexpr uint16_t SVCB = 64;
inline constexpr uint16_t HTTPS = 65;
inline constexpr uint16_t ANY = 255;
}  // namespace qtype

// The standard name of a response code ("NOERROR", "NXDOMAIN", ...).
std::string_view RcodeName(int rcode);

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The header and first question of a message, read in place. The name is
// kept twice in fixed buffers: in wire form uncompressed, letter case as
// sent (labels with their lengths, the final zero included), and as text:
// the raw label bytes lower-cased and joined with "." without escaping,
// no final dot ("" for the root). The text is what names are matched on;
// the wire form tells apart names the text cannot (a label holding a dot).
struct Question {
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;
  // The buffers are not cleared up front (a question is made per message
  // read): only their first name_len and wire_len bytes mean anything.
  char name[kMaxName + 1];
  size_t name_len = 0;
  uint8_t wire[kMaxName];
  size_t wire_len = 0;
  uint16_t qtype = 0;
  uint16_t qclass = 0;
  size_t question_end = 0;  // offset just past the question

  std::string_view Name() const { return {name, name_len}; }
  // A message without a question (see ParseNoQuestion).
  bool NoQuestion() const { return qdcount == 0 && question_end == kHeaderSize; }
  std::span<const uint8_t> Wire() const { return {wire, wire_len}; }
  bool IsResponse() const { return flags & 0x8000; }
  int Opcode() const { return (flags >> 11) & 0xF; }
  int Rcode() const { return flags & 0x000F; }
  bool Truncated() const { return flags & 0x0200; }
  bool RecursionDesired() const { return flags & 0x0100; }
};

// Reads header and question; false for a malformed message (a name past
// the end, longer than 255 bytes or through more than kMaxPointers
// pointers) or one without exactly one question.
bool ParseQuestion(std::span<const uint8_t> msg, Question* q);

// Reads the header of a message without a question (QDCOUNT 0), such as a
// query that carries only a DNS cookie: the name is empty, the type and
// class 0, and question_end is just past the header. False for anything
// shorter than a header or with a question.
bool ParseNoQuestion(std::span<const uint8_t> msg, Question* q);

// Whether two questions ask the same: name (letter case aside, compared on
// the wire form), type and class.
bool SameQuestion(const Question& a, const Question& b);

// The EDNS of a message: its OPT records in the additional section.
struct Edns {
  int count = 0;  // OPT records found; more than one is malformed
  uint16_t udp_size = 0;
  uint8_t ext_rcode = 0;
  uint8_t version = 0;
  bool dnssec_ok = false;
};
// Reads the OPT record(s); false when the records cannot be walked.
bool ReadEdns(std::span<const uint8_t> msg, const Question& q, Edns* out);

// Skips a (possibly compressed) name starting at off; returns the offset
// after it, or 0 when it runs past the end.
size_t SkipName(std::span<const uint8_t> msg, size_t off);

// Reads a possibly compressed name at off into presentation form (lower
// case, no final dot). Returns the offset after the name in the record, or 0.
size_t ReadName(std::span<const uint8_t> msg, size_t off, std::string* out);

// One resource record found by ForEachRecord.
struct Record {
  size_t name_off;   // where the owner name starts
  size_t ttl_off;    // where the 32-bit TTL sits
  uint16_t type;
  uint16_t klass;
  uint32_t ttl;
  size_t rdata_off;
  uint16_t rdlength;
  int section;  // 1 answer, 2 authority, 3 additional
};

// Calls fn(record) for every record after the question; false when the
// message is malformed. fn returns false to stop early.
template <class Fn>
bool ForEachRecord(std::span<const uint8_t> msg, const Question& q, Fn&& fn);

// The smallest TTL of the answer and authority records (OPT excluded), or
// `none` when there are none; for a negative answer the SOA minimum caps it.
uint32_t MinTTL(std::span<const uint8_t> msg, const Question& q, uint32_t none);

// Lowers every TTL (OPT excluded) by `elapsed` seconds, not below 0.
void AgeTTLs(std::span<uint8_t> msg, const Question& q, uint32_t elapsed);

// Rewrites query `msg` in place into an answer with this rcode: QR set, RA
// set, counts of answer and authority zero; the question is written in full
// (never compressed; none for a message without one) and an OPT record of
// ours follows when the query had one (rcode above 15 is carried in it);
// anything else is dropped. Returns false when the query cannot be parsed.
bool MakeReply(Packet& msg, int rcode);

// Rewrites a query whose question name is compressed into one with the
// name written in full (and an OPT record of ours when it had one; other
// records go), so an upstream reads the very name that was decided on.
// Re-reads *q; false when msg cannot be parsed.
bool ExpandQuestion(Packet& msg, Question* q);

// The answer to a query whose question cannot be read: its header alone
// with FORMERR, opcode and RD kept, every count 0. False (out empty) for
// a message too short for a header or one that is itself a response.
bool UnreadableReply(std::span<const uint8_t> req, Packet* out);

// Makes answer `res` true to the query that asked it: the query's ID, the
// query's own question bytes (its letter case), its opcode, RD and CD bits,
// and an OPT record exactly when the query had one (our UDP size, the
// query's DO bit, the answer's extended rcode). Returns false (and leaves
// res alone) when res is not an answer to q's question.
bool FitAnswer(Packet& res, std::span<const uint8_t> req, const Question& q);
// The same with the query's EDNS already read.
bool FitAnswer(Packet& res, const Question& q, const Edns& asked);
// The work of FitAnswer on an answer already known to answer q's question
// written in full (a the answer's header and question as read: counts and
// flags are what matter).
void FitAnswerTo(Packet& res, const Question& a, const Question& q, const Edns& asked);

// The largest UDP answer the client takes: its EDNS buffer size (at least
// 512), or 512 without EDNS.
size_t UDPSize(std::span<const uint8_t> query, const Question& q);

// Cuts an answer that is too large for UDP down to its header, question
// and an OPT record of ours (when it had one), with TC set, so the client
// retries over TCP.
bool Truncate(Packet& msg);

// Builds a query for name (presentation form) and type with RD set and a
// given id.
Packet BuildQuery(std::string_view name, uint16_t type, uint16_t id);

// Random 16-bit identifier from a per-thread generator.
uint16_t RandomID();

// ---- implementation of the template ----
template <class Fn>
bool ForEachRecord(std::span<const uint8_t> msg, const Question& q, Fn&& fn) {
  size_t off = q.question_end;
  const int counts[3] = {q.ancount, q.nscount, q.arcount};
  for (int section = 0; section < 3; section++) {
    for (int i = 0; i < counts[section]; i++) {
      size_t name_off = off;
      off = SkipName(msg, off);
      if (off == 0 || off + 10 > msg.size()) return false;
      Record r;
      r.name_off = name_off;
      r.type = Get16(&msg[off]);
      r.klass = Get16(&msg[off + 2]);
      r.ttl_off = off + 4;
      r.ttl = Get32(&msg[off + 4]);
      r.rdlength = Get16(&msg[off + 8]);
      r.rdata_off = off + 10;
      r.section = section + 1;
      off = r.rdata_off + r.rdlength;
      if (off > msg.size()) return false;
      if (!fn(r)) return true;
    }
  }
  return true;
}

}  // namespace brisel::dnsproxy
