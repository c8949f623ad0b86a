#include "internal/dnsproxy/wire.h"

#include <algorithm>
#include <random>

namespace brisel::dnsproxy {

std::string_view RcodeName(int rcode) {
  static constexpr std::string_view kNames[] = {
      "NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED",
      "YXDOMAIN", "YXRRSET", "NXRRSET", "NOTAUTH", "NOTZONE"};
  if (rcode >= 0 && rcode < static_cast<int>(std::size(kNames))) return kNames[rcode];
  return "RCODE";
}

size_t SkipName(std::span<const uint8_t> msg, size_t off) {
  while (off < msg.size()) {
    uint8_t len = msg[off];
    if (len == 0) return off + 1;
    if ((len & 0xC0) == 0xC0) return off + 2 <= msg.size() ? off + 2 : 0;
    if (len & 0xC0) return 0;
    off += 1 + len;
  }
  return 0;
}

namespace {

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

// Reads a name at off: its text into buf (raw labels lower-cased, joined
// with dots) and, when wire is given, its uncompressed wire form as sent.
// Returns the offset after the name at its original place, or 0 when the
// name runs past the end, exceeds kMaxName wire bytes or follows more than
// kMaxPointers pointers.
size_t ReadNameInto(std::span<const uint8_t> msg, size_t off, char* buf, size_t* len,
                    uint8_t* wire = nullptr, size_t* wire_len = nullptr) {
  size_t n = 0;
  size_t w = 0;  // wire bytes so far, the final zero not yet counted
  size_t end = 0;
  int jumps = 0;
  while (off < msg.size()) {
    const uint8_t l = msg[off];
    if (l == 0) {
      if (w + 1 > kMaxName) return 0;
      if (wire) {
        wire[w] = 0;
        *wire_len = w + 1;
      }
      if (end == 0) end = off + 1;
      *len = n;
      return end;
    }
    if ((l & 0xC0) == 0xC0) {
      if (off + 1 >= msg.size() || ++jumps > kMaxPointers) return 0;
      if (end == 0) end = off + 2;
      off = ((l & 0x3F) << 8) | msg[off + 1];
      continue;
    }
    if (l & 0xC0) return 0;
    if (off + 1 + l > msg.size() || w + 1 + l + 1 > kMaxName) return 0;
    if (wire) wire[w] = l;
    if (n > 0) buf[n++] = '.';
    for (size_t i = 0; i < l; i++) {
      const uint8_t c = msg[off + 1 + i];
      if (wire) wire[w + 1 + i] = c;
      buf[n++] = static_cast<char>(Lower(c));
    }
    w += 1 + l;
    off += 1 + l;
  }
  return 0;
}

}  // namespace

size_t ReadName(std::span<const uint8_t> msg, size_t off, std::string* out) {
  char buf[kMaxName + 1];
  size_t len = 0;
  size_t end = ReadNameInto(msg, off, buf, &len);
  if (end) out->assign(buf, len);
  return end;
}

bool ParseQuestion(std::span<const uint8_t> msg, Question* q) {
  q->question_end = 0;
  if (msg.size() < kHeaderSize) return false;
  q->id = Get16(&msg[0]);
  q->flags = Get16(&msg[2]);
  q->qdcount = Get16(&msg[4]);
  q->ancount = Get16(&msg[6]);
  q->nscount = Get16(&msg[8]);
  q->arcount = Get16(&msg[10]);
  if (q->qdcount != 1) return false;
  size_t off = ReadNameInto(msg, kHeaderSize, q->name, &q->name_len, q->wire, &q->wire_len);
  if (off == 0 || off + 4 > msg.size()) return false;
  q->name[q->name_len] = '\0';
  q->qtype = Get16(&msg[off]);
  q->qclass = Get16(&msg[off + 2]);
  q->question_end = off + 4;
  return true;
}

bool ParseNoQuestion(std::span<const uint8_t> msg, Question* q) {
  q->question_end = 0;
  if (msg.size() < kHeaderSize || Get16(&msg[4]) != 0) return false;
  q->id = Get16(&msg[0]);
  q->flags = Get16(&msg[2]);
  q->qdcount = 0;
  q->ancount = Get16(&msg[6]);
  q->nscount = Get16(&msg[8]);
  q->arcount = Get16(&msg[10]);
  q->name_len = q->wire_len = 0;
  q->name[0] = '\0';
  q->qtype = q->qclass = 0;
  q->question_end = kHeaderSize;
  return true;
}

bool SameQuestion(const Question& a, const Question& b) {
  if (a.qtype != b.qtype || a.qclass != b.qclass || a.wire_len != b.wire_len) return false;
  for (size_t i = 0; i < a.wire_len; i++) {
    if (Lower(a.wire[i]) != Lower(b.wire[i])) return false;
  }
  return true;
}

bool ReadEdns(std::span<const uint8_t> msg, const Question& q, Edns* out) {
  *out = Edns{};
  return ForEachRecord(msg, q, [&](const Record& r) {
    if (r.section != 3 || r.type != qtype::OPT) return true;
    if (out->count++ == 0) {
      out->udp_size = r.klass;
      out->ext_rcode = static_cast<uint8_t>(r.ttl >> 24);
      out->version = static_cast<uint8_t>(r.ttl >> 16);
      out->dnssec_ok = (r.ttl & 0x8000) != 0;
    }
    return true;
  });
}

uint32_t MinTTL(std::span<const uint8_t> msg, const Question& q, uint32_t none) {
  uint32_t min = none;
  bool any = false;
  ForEachRecord(msg, q, [&](const Record& r) {
    if (r.section == 3 || r.type == qtype::OPT) return true;
    uint32_t ttl = r.ttl;
    if (r.type == qtype::SOA && r.section == 2 && r.rdlength >= 22) {
      // A negative answer lives as long as the SOA's minimum allows.
      uint32_t minimum = Get32(&msg[r.rdata_off + r.rdlength - 4]);
      if (minimum < ttl) ttl = minimum;
    }
    if (!any || ttl < min) min = ttl;
    any = true;
    return true;
  });
  return min;
}

void AgeTTLs(std::span<uint8_t> msg, const Question& q, uint32_t elapsed) {
  ForEachRecord(std::span<const uint8_t>(msg), q, [&](const Record& r) {
    if (r.type == qtype::OPT) return true;
    uint32_t ttl = r.ttl > elapsed ? r.ttl - elapsed : 0;
    Put32(&msg[r.ttl_off], ttl);
    return true;
  });
}

namespace {

// Appends an OPT record of ours: our UDP size, no options.
void AppendOpt(Packet& msg, uint8_t ext_rcode, bool dnssec_ok) {
  const uint8_t opt[11] = {0, 0, 41, kOurUDPSize >> 8, kOurUDPSize & 0xFF, ext_rcode, 0,
                           static_cast<uint8_t>(dnssec_ok ? 0x80 : 0), 0, 0, 0};
  msg.insert(msg.end(), opt, opt + sizeof opt);
}

// Keeps the header and the question, written in full (a message without
// one keeps none), and an OPT record of ours when msg had one; every count
// but the question's becomes 0 (1 for the OPT record).
bool StripToQuestion(Packet& msg, uint16_t flags, int rc_high) {
  Question q;
  Edns e;
  const bool bare = ParseNoQuestion(msg, &q);
  if (!bare && !ParseQuestion(msg, &q)) return false;
  // Records that cannot be walked are dropped; an OPT record before them counts.
  (void)ReadEdns(msg, q, &e);
  Put16(&msg[2], flags);
  Put16(&msg[6], 0);
  Put16(&msg[8], 0);
  msg.resize(kHeaderSize);
  if (!bare) {
    msg.insert(msg.end(), q.wire, q.wire + q.wire_len);
    uint8_t tail[4];
    Put16(tail, q.qtype);
    Put16(tail + 2, q.qclass);
    msg.insert(msg.end(), tail, tail + 4);
  }
  Put16(&msg[10], e.count > 0 ? 1 : 0);
  if (e.count > 0) AppendOpt(msg, static_cast<uint8_t>(rc_high), e.dnssec_ok);
  return true;
}

}  // namespace

bool MakeReply(Packet& msg, int rc) {
  if (msg.size() < kHeaderSize) return false;
  uint16_t old = Get16(&msg[2]);
  // Keep opcode and RD (and CD); set QR and RA; not authoritative.
  uint16_t flags = static_cast<uint16_t>((old & 0x7910) | 0x8000 | 0x0080 | (rc & 0xF));
  return StripToQuestion(msg, flags, rc >> 4);
}

bool Truncate(Packet& msg) {
  Question q;
  Edns e;
  if (!ParseQuestion(msg, &q) && !ParseNoQuestion(msg, &q)) return false;
  (void)ReadEdns(msg, q, &e);
  return StripToQuestion(msg, static_cast<uint16_t>(q.flags | 0x0200), e.ext_rcode);
}

bool ExpandQuestion(Packet& msg, Question* q) {
  if (!ParseQuestion(msg, q)) return false;
  if (q->question_end == kHeaderSize + q->wire_len + 4) return true;
  return StripToQuestion(msg, q->flags, 0) && ParseQuestion(msg, q);
}

bool UnreadableReply(std::span<const uint8_t> req, Packet* out) {
  out->clear();
  if (req.size() < kHeaderSize || (req[2] & 0x80)) return false;
  out->assign(req.begin(), req.begin() + kHeaderSize);
  const uint16_t flags = Get16(&req[2]);
  Put16(&(*out)[2], static_cast<uint16_t>(0x8000 | (flags & 0x7910) | rcode::FormErr));
  for (size_t i = 4; i < kHeaderSize; i++) (*out)[i] = 0;
  return true;
}

bool FitAnswer(Packet& res, std::span<const uint8_t> req, const Question& q) {
  Edns asked;
  (void)ReadEdns(req, q, &asked);
  return FitAnswer(res, q, asked);
}

namespace {

// Whether res already carries q's ID, flags, question bytes and no EDNS
// where none was asked: an answer fitted once (by the cache) is not
// walked again.
bool AlreadyFitted(std::span<const uint8_t> res, const Question& q, const Edns& asked) {
  const size_t end = kHeaderSize + q.wire_len + 4;
  if (asked.count != 0 || res.size() < end || Get16(&res[0]) != q.id || Get16(&res[4]) != 1 ||
      Get16(&res[10]) != 0 || ((Get16(&res[2]) ^ q.flags) & 0x7910) != 0) {
    return false;
  }
  return std::equal(q.wire, q.wire + q.wire_len, &res[kHeaderSize]) &&
         Get16(&res[end - 4]) == q.qtype && Get16(&res[end - 2]) == q.qclass;
}

}  // namespace

bool FitAnswer(Packet& res, const Question& q, const Edns& asked) {
  if (AlreadyFitted(res, q, asked)) return true;
  Question a;
  if (!ParseQuestion(res, &a) || !SameQuestion(a, q)) return false;
  // The answer's question must be written in full to be replaced in place.
  if (a.question_end != kHeaderSize + q.wire_len + 4) return false;
  FitAnswerTo(res, a, q, asked);
  return true;
}

void FitAnswerTo(Packet& res, const Question& a, const Question& q, const Edns& asked) {
  std::copy_n(q.wire, q.wire_len, &res[kHeaderSize]);
  Put16(&res[0], q.id);
  // Opcode, RD and CD come from the query; the rest is the answer's own.
  const uint16_t keep = a.flags & ~uint16_t{0x7910};
  Put16(&res[2], static_cast<uint16_t>(keep | (q.flags & 0x7910)));
  if (a.arcount == 0 && asked.count == 0) return;
  // Drop the answer's OPT record and put ours in its place.
  size_t cut = 0, cut_end = 0;
  uint8_t ext_rcode = 0;
  ForEachRecord(std::span<const uint8_t>(res), a, [&](const Record& r) {
    if (r.section == 3 && r.type == qtype::OPT) {
      cut = r.name_off;
      cut_end = r.rdata_off + r.rdlength;
      ext_rcode = static_cast<uint8_t>(r.ttl >> 24);
      return false;
    }
    return true;
  });
  uint16_t ar = a.arcount;
  if (cut) {
    res.erase(res.begin() + static_cast<std::ptrdiff_t>(cut),
              res.begin() + static_cast<std::ptrdiff_t>(cut_end));
    ar--;
  }
  if (asked.count > 0) {
    AppendOpt(res, ext_rcode, asked.dnssec_ok);
    ar++;
  }
  Put16(&res[10], ar);
}

size_t UDPSize(std::span<const uint8_t> query, const Question& q) {
  size_t size = 512;
  ForEachRecord(query, q, [&](const Record& r) {
    if (r.type == qtype::OPT) {
      size = std::max<size_t>(512, r.klass);
      return false;
    }
    return true;
  });
  return size;
}

Packet BuildQuery(std::string_view name, uint16_t type, uint16_t id) {
  Packet p(kHeaderSize, 0);
  Put16(&p[0], id);
  Put16(&p[2], 0x0100);  // RD
  Put16(&p[4], 1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    size_t len = std::min<size_t>(dot - start, 63);
    p.push_back(static_cast<uint8_t>(len));
    p.insert(p.end(), name.begin() + static_cast<long>(start),
             name.begin() + static_cast<long>(start + len));
    start = dot + 1;
  }
  p.push_back(0);
  uint8_t tail[4];
  Put16(tail, type);
  Put16(tail + 2, 1);
  p.insert(p.end(), tail, tail + 4);
  return p;
}

uint16_t RandomID() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint16_t>(gen());
}

}  // namespace brisel::dnsproxy
