// The connection blob: 32-bit little-endian words around the proxy texts.
#include <cstring>

#include "internal/webproxy/route.h"

namespace brisel::webproxy {
namespace {

constexpr uint32_t kDefaultVersion = 70;
constexpr uint32_t kFlagDirect = 1, kFlagFixedProxy = 2;
constexpr size_t kTrailingZeros = 32;

uint32_t Word(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; i++) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

void PutWord(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutText(std::string* out, std::string_view text) {
  PutWord(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

}  // namespace

std::string ProxyBlob(std::string_view previous, std::string_view server, std::string_view bypass) {
  uint32_t version = kDefaultVersion, counter = 1;
  if (previous.size() >= 8) {
    if (uint32_t v = Word(previous, 0); v != 0) version = v;
    counter = Word(previous, 4) + 1;  // wraps at 32 bits
  }
  std::string out;
  out.reserve(server.size() + bypass.size() + 56);
  PutWord(&out, version);
  PutWord(&out, counter);
  PutWord(&out, kFlagDirect | kFlagFixedProxy);
  PutText(&out, server);
  PutText(&out, bypass);
  PutWord(&out, 0);  // no automatic-configuration URL
  out.append(kTrailingZeros, '\0');
  return out;
}

std::optional<std::string> BlobProxy(std::string_view blob) {
  if (blob.size() < 16) return std::nullopt;
  uint32_t len = Word(blob, 12);
  if (len == 0 || blob.size() - 16 < len) return std::nullopt;
  return std::string(blob.substr(16, len));
}

bool BlobRoutesThrough(std::string_view blob, std::string_view proxy) {
  auto named = BlobProxy(blob);
  return named && *named == proxy && (Word(blob, 8) & kFlagFixedProxy) != 0;
}

}  // namespace brisel::webproxy
