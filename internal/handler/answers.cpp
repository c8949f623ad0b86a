#include "internal/handler/answers.h"

#include <cstdio>
#include <cstring>

#include "internal/decision/decision.h"

namespace brisel::handler {

using dnsproxy::Get16;
using dnsproxy::kHeaderSize;
using dnsproxy::Packet;
using dnsproxy::Put16;
using dnsproxy::Put32;
using dnsproxy::Question;
namespace qtype = dnsproxy::qtype;
namespace rcode = dnsproxy::rcode;

namespace {

constexpr uint32_t kBlockTTL = 10;
constexpr uint16_t kClassIN = 1;
constexpr uint16_t kNamePointer = 0xC000 | kHeaderSize;  // the question's name

// Wire form of the SOA data of negative answers: "localhost." and
// "brisel.invalid.", serial 1, then refresh, retry, expire, minimum of 10.
constexpr uint8_t kSOAData[] = {
    9,   'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0,   6,   'b', 'r', 'i', 's', 'e',
    'l', 7,   'i', 'n', 'v', 'a', 'l', 'i', 'd', 0,   0,   0,   0,   1,   0,   0,   0,
    10,  0,   0,   0,   10,  0,   0,   0,   10,  0,   0,   0,   10};

bool Special(unsigned char c) {
  switch (c) {
    case '.': case ';': case '(': case ')': case '@': case '$': case '"': case '\\':
      return true;
    default:
      return false;
  }
}

// The reply header and question of req, in out; the counts of answers,
// authority and additional records are zero.
// The question is written in full: a copy of a compressed one would point
// at bytes the reply does not have.
void WriteReplyHead(const Packet& req, const Question& q, int rc, Packet* out) {
  out->assign(req.begin(), req.begin() + kHeaderSize);
  out->insert(out->end(), q.wire, q.wire + q.wire_len);
  uint8_t tail[4];
  Put16(tail, q.qtype);
  Put16(tail + 2, q.qclass);
  out->insert(out->end(), tail, tail + 4);
  const uint16_t f = q.flags;
  const uint16_t opcode = f & 0x7800;
  uint16_t flags = 0x8000 | opcode | 0x0080 | static_cast<uint16_t>(rc & 0x0F);
  if (opcode == 0) flags |= f & (0x0100 | 0x0010);  // RD and CD
  Put16(&(*out)[2], flags);
  Put16(&(*out)[4], 1);
  for (int i = 6; i < 12; i++) (*out)[i] = 0;
}

// Appends a record owned by the question's name.
void AppendRecord(Packet* out, uint16_t type, std::span<const uint8_t> rdata) {
  const size_t at = out->size();
  out->resize(at + 12 + rdata.size());
  uint8_t* p = out->data() + at;
  Put16(p, kNamePointer);
  Put16(p + 2, type);
  Put16(p + 4, kClassIN);
  Put32(p + 6, kBlockTTL);
  Put16(p + 10, static_cast<uint16_t>(rdata.size()));
  if (!rdata.empty()) std::memcpy(p + 12, rdata.data(), rdata.size());
}

void SetCount(Packet* out, int section, uint16_t n) { Put16(&(*out)[4 + 2 * section], n); }

}  // namespace

void SentNameOf(const Question& q, SentName* out) {
  out->len = 0;
  // At most 255 wire bytes, each written as 4 characters at most: it fits.
  for (size_t off = 0; off < q.wire_len && q.wire[off] != 0;) {
    const size_t n = q.wire[off];
    for (size_t i = off + 1; i <= off + n; i++) {
      const unsigned char c = q.wire[i];
      if (c <= 0x20 || c >= 0x7F) {
        out->len += static_cast<size_t>(
            std::snprintf(&out->buf[out->len], 5, "\\%03u", static_cast<unsigned>(c)));
      } else {
        if (Special(c)) out->buf[out->len++] = '\\';
        out->buf[out->len++] = static_cast<char>(c);
      }
    }
    out->buf[out->len++] = '.';
    off += 1 + n;
  }
  if (out->len == 0) out->buf[out->len++] = '.';
}

bool BlockResponse(const Packet& req, const Question& q, std::string_view mode, Packet* out) {
  if (q.question_end < kHeaderSize || q.question_end > req.size()) return false;
  if (mode == decision::ModeNXDomain || mode == decision::ModeNoData) {
    WriteReplyHead(req, q, mode == decision::ModeNXDomain ? rcode::NXDomain : rcode::NoError, out);
    AppendRecord(out, qtype::SOA, kSOAData);
    SetCount(out, 2, 1);
  } else if (mode == decision::ModeZeroIP) {
    WriteReplyHead(req, q, rcode::NoError, out);
    static constexpr uint8_t kZero[16] = {};
    if (q.qtype == qtype::A || q.qtype == qtype::AAAA) {
      AppendRecord(out, q.qtype, std::span(kZero, q.qtype == qtype::A ? 4 : 16));
      SetCount(out, 1, 1);
    }
  } else if (mode == decision::ModeRefused) {
    WriteReplyHead(req, q, rcode::Refused, out);
  } else {
    WriteReplyHead(req, q, rcode::NXDomain, out);
  }
  return true;
}

bool EmptyReply(const Packet& req, const Question& q, int rc, Packet* out) {
  if (q.question_end < kHeaderSize || q.question_end > req.size()) return false;
  WriteReplyHead(req, q, rc, out);
  return true;
}

bool ReplaceQuestionName(const Packet& req, const Question& q, std::string_view name,
                         Packet* out) {
  const size_t nameEnd = dnsproxy::SkipName(req, kHeaderSize);
  if (nameEnd == 0 || nameEnd > q.question_end) return false;
  out->assign(req.begin(), req.begin() + kHeaderSize);
  size_t wire = 0;
  while (!name.empty() && name != ".") {
    size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63 || (wire += label.size() + 1) > 254) return false;
    out->push_back(static_cast<uint8_t>(label.size()));
    out->insert(out->end(), label.begin(), label.end());
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  }
  out->push_back(0);
  out->insert(out->end(), req.begin() + static_cast<std::ptrdiff_t>(nameEnd), req.end());
  return true;
}

bool Relabel(Packet& res, std::span<const uint8_t> askedQuestion) {
  Question q;
  if (!dnsproxy::ParseQuestion(res, &q)) return false;
  Packet out;
  out.reserve(res.size() + askedQuestion.size());
  out.assign(res.begin(), res.begin() + kHeaderSize);
  out.insert(out.end(), askedQuestion.begin(), askedQuestion.end());
  uint16_t answers = 0, additional = 0;
  const bool ok = dnsproxy::ForEachRecord(res, q, [&](const dnsproxy::Record& r) {
    const bool addr = (r.type == qtype::A || r.type == qtype::AAAA) && r.section == 1;
    const bool opt = r.type == qtype::OPT && r.section == 3;
    if (addr) {
      const size_t at = out.size();
      out.resize(at + 2);
      Put16(&out[at], kNamePointer);
      // Type, class, TTL, length and data: none of it is compressed.
      out.insert(out.end(), res.begin() + static_cast<std::ptrdiff_t>(r.ttl_off - 4),
                 res.begin() + static_cast<std::ptrdiff_t>(r.rdata_off + r.rdlength));
      answers++;
    } else if (opt) {
      out.insert(out.end(), res.begin() + static_cast<std::ptrdiff_t>(r.name_off),
                 res.begin() + static_cast<std::ptrdiff_t>(r.rdata_off + r.rdlength));
      additional++;
    }
    return true;
  });
  if (!ok) return false;
  Put16(&out[4], 1);
  Put16(&out[6], answers);
  Put16(&out[8], 0);
  Put16(&out[10], additional);
  res.swap(out);
  return true;
}

int ResponseCode(std::span<const uint8_t> res) {
  return res.size() < kHeaderSize ? -1 : (res[3] & 0x0F);
}

std::string_view UpstreamBlockReason(std::span<const uint8_t> res) {
  Question q;
  if (!dnsproxy::ParseQuestion(res, &q)) return {};
  if (q.Rcode() == rcode::NXDomain) {
    bool soa = false;
    dnsproxy::ForEachRecord(res, q, [&](const dnsproxy::Record& r) {
      if (r.section == 2 && r.type == qtype::SOA) soa = true;
      return !soa;
    });
    return soa ? std::string_view() : std::string_view("no such domain");
  }
  if (q.Rcode() != rcode::NoError || q.ancount == 0) return {};
  bool allNull = true;
  dnsproxy::ForEachRecord(res, q, [&](const dnsproxy::Record& r) {
    if (r.section != 1) return false;
    const bool a = r.type == qtype::A && r.rdlength == 4;
    const bool aaaa = r.type == qtype::AAAA && r.rdlength == 16;
    if (!a && !aaaa) {
      allNull = false;
      return false;
    }
    for (size_t i = 0; i < r.rdlength; i++) {
      if (res[r.rdata_off + i] != 0) {
        allNull = false;
        return false;
      }
    }
    return true;
  });
  return allNull ? std::string_view("null address") : std::string_view();
}

}  // namespace brisel::handler
