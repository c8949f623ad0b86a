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

// Reads a name into buf (presentation form, lower case). Returns the offset
// after the name at its original place, or 0.
size_t ReadNameInto(std::span<const uint8_t> msg, size_t off, char* buf, size_t* len) {
  size_t n = 0;
  size_t end = 0;
  int jumps = 0;
  while (off < msg.size()) {
    uint8_t l = msg[off];
    if (l == 0) {
      if (end == 0) end = off + 1;
      *len = n;
      return end;
    }
    if ((l & 0xC0) == 0xC0) {
      if (off + 1 >= msg.size() || ++jumps > 64) return 0;
      if (end == 0) end = off + 2;
      off = ((l & 0x3F) << 8) | msg[off + 1];
      continue;
    }
    if (l & 0xC0) return 0;
    if (off + 1 + l > msg.size()) return 0;
    if (n + l + 1 > kMaxName) return 0;
    if (n > 0) buf[n++] = '.';
    for (size_t i = 0; i < l; i++) {
      char c = static_cast<char>(msg[off + 1 + i]);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      buf[n++] = c;
    }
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
  if (msg.size() < kHeaderSize) return false;
  q->id = Get16(&msg[0]);
  q->flags = Get16(&msg[2]);
  q->qdcount = Get16(&msg[4]);
  q->ancount = Get16(&msg[6]);
  q->nscount = Get16(&msg[8]);
  q->arcount = Get16(&msg[10]);
  if (q->qdcount != 1) return false;
  size_t off = ReadNameInto(msg, kHeaderSize, q->name, &q->name_len);
  if (off == 0 || off + 4 > msg.size()) return false;
  q->name[q->name_len] = '\0';
  q->qtype = Get16(&msg[off]);
  q->qclass = Get16(&msg[off + 2]);
  q->question_end = off + 4;
  return true;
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

// Keeps the header, the question and a fresh OPT record (the client's UDP
// size and DO bit, no options); the answer and authority counts become 0.
bool StripToQuestion(Packet& msg, uint16_t flags) {
  Question q;
  if (!ParseQuestion(msg, &q)) return false;
  size_t opt_off = 0;
  ForEachRecord(std::span<const uint8_t>(msg), q, [&](const Record& r) {
    if (r.section == 3 && r.type == qtype::OPT) {
      opt_off = r.name_off;
      return false;
    }
    return true;
  });
  Put16(&msg[2], flags);
  Put16(&msg[6], 0);
  Put16(&msg[8], 0);
  if (opt_off) {
    uint8_t opt[11] = {0, 0, 41, 0, 0, 0, 0, 0, 0, 0, 0};
    size_t fixed = SkipName(msg, opt_off);
    std::copy_n(&msg[fixed + 2], 2, &opt[3]);             // UDP payload size
    opt[7] = static_cast<uint8_t>(msg[fixed + 6] & 0x80);  // DO
    msg.resize(q.question_end);
    msg.insert(msg.end(), opt, opt + sizeof opt);
    Put16(&msg[10], 1);
  } else {
    msg.resize(q.question_end);
    Put16(&msg[10], 0);
  }
  return true;
}

}  // namespace

bool MakeReply(Packet& msg, int rc) {
  if (msg.size() < kHeaderSize) return false;
  uint16_t old = Get16(&msg[2]);
  // Keep opcode and RD (and CD); set QR and RA; not authoritative.
  uint16_t flags = static_cast<uint16_t>((old & 0x7910) | 0x8000 | 0x0080 | (rc & 0xF));
  return StripToQuestion(msg, flags);
}

bool Truncate(Packet& msg) {
  if (msg.size() < kHeaderSize) return false;
  return StripToQuestion(msg, static_cast<uint16_t>(Get16(&msg[2]) | 0x0200));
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
