// Reading hosts-file text into entries, and the line surgery that takes
// names out again while keeping every other byte.
#include <arpa/inet.h>

#include "internal/base/text.h"
#include "internal/hostsguard/hostsguard.h"
#include "internal/hostsguard/internal.h"

namespace brisel::hostsguard {
namespace internal {
namespace {

// The address without an IPv6 zone ("fe80::1%eth0"); empty when the zone
// is empty or the address holds no ":" before it.
std::string withoutZone(std::string_view text) {
  size_t pct = text.find('%');
  if (pct == std::string_view::npos) return std::string(text);
  if (pct + 1 == text.size() || text.substr(0, pct).find(':') == std::string_view::npos) return "";
  return std::string(text.substr(0, pct));
}

// The line before its first "#" (the whole line when there is none).
std::string_view beforeComment(std::string_view line) { return line.substr(0, line.find('#')); }

}  // namespace

bool isAddr(std::string_view text) {
  std::string plain = withoutZone(text);
  unsigned char buf[16];
  return inet_pton(AF_INET, plain.c_str(), buf) == 1 || inet_pton(AF_INET6, plain.c_str(), buf) == 1;
}

std::string normalise(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return ToLower(name);
}

std::vector<std::string_view> splitKeepEnding(std::string_view content) {
  std::vector<std::string_view> out;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    size_t len = nl == std::string_view::npos ? content.size() : nl + 1;
    out.push_back(content.substr(0, len));
    content.remove_prefix(len);
  }
  return out;
}

std::pair<std::string, int> stripHosts(std::string_view line, const std::set<std::string, std::less<>>& keys) {
  std::string_view ending;
  for (std::string_view e : {"\r\n", "\n", "\r"}) {
    if (line.ends_with(e)) {
      ending = e;
      break;
    }
  }
  std::string_view body = line.substr(0, line.size() - ending.size());
  std::string_view comment;
  if (size_t hash = body.find('#'); hash != std::string_view::npos) comment = body.substr(hash);
  std::vector<std::string> fields = Fields(beforeComment(body));
  if (fields.size() < 2 || !isAddr(fields[0])) return {std::string(line), 0};
  std::vector<std::string> kept;
  int removed = 0;
  for (size_t i = 1; i < fields.size(); i++) {
    if (keys.contains(fields[0] + " " + normalise(fields[i]))) {
      removed++;
    } else {
      kept.push_back(fields[i]);
    }
  }
  if (removed == 0) return {std::string(line), 0};
  if (kept.empty()) return {"", removed};
  return {fields[0] + " " + JoinStrings(kept, " ") + std::string(comment) + std::string(ending), removed};
}

}  // namespace internal

bool Entry::Redirects() const {
  if (!internal::isAddr(Addr)) return false;
  const std::string plain = internal::withoutZone(Addr);
  in_addr a4;
  if (inet_pton(AF_INET, plain.c_str(), &a4) == 1) {
    uint32_t v = ntohl(a4.s_addr);
    return v != 0 && (v >> 24) != 127;
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, plain.c_str(), &a6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    const uint8_t* b = a6.s6_addr;
    return !(b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 0) && b[12] != 127;
  }
  return !IN6_IS_ADDR_LOOPBACK(&a6) && !IN6_IS_ADDR_UNSPECIFIED(&a6);
}

std::vector<Entry> Parse(std::string_view content) {
  std::vector<Entry> out;
  int64_t number = 0;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
    number++;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An overlong line is passed over, never the rest of the file: a
    // redirect written after one would otherwise go unseen.
    if (line.size() > kMaxLineBytes) continue;
    std::vector<std::string> fields = Fields(internal::beforeComment(line));
    if (fields.size() < 2 || !internal::isAddr(fields[0])) continue;
    for (size_t i = 1; i < fields.size(); i++) out.push_back(Entry{fields[0], internal::normalise(fields[i]), number});
  }
  return out;
}

std::vector<std::string> Describe(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.Host + " -> " + e.Addr);
  return out;
}

}  // namespace brisel::hostsguard
