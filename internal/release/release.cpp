#include "internal/release/release.h"

#include <span>

#include <fmt/format.h>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/feedsig/feedsig.h"

namespace brisel::release {
namespace {

// The maker's key for release notes; only the maker holds its private half.
constexpr std::string_view kReleaseKey = "6309ed7168eed9b961f4834447fbc62f20d6b2e0a3cd00cd8144153e382d1820";

constexpr std::string_view kHeaders[] = {"BRISEL-LATEST-1", "BRISEL-LATEST-2", "BRISEL-LATEST-3"};
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

Error malformed(std::string_view reason) {
  return Error(ErrMalformed, fmt::format("{}: {}", ErrMalformed.text, reason));
}

// The meaningful lines: each without a leading byte-order mark and the
// white space around it; blank lines and comments left out.
Result<std::vector<std::string_view>> readLines(std::string_view data) {
  std::vector<std::string_view> out;
  while (!data.empty()) {
    const size_t eol = data.find('\n');
    std::string_view line = data.substr(0, eol);
    data = eol == std::string_view::npos ? std::string_view() : data.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
      return Fail(malformed(fmt::format("a line is longer than {} bytes", kMaxLineBytes)));
    }
    if (HasPrefix(line, kBOM)) line.remove_prefix(kBOM.size());
    line = TrimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    out.push_back(line);
  }
  return out;
}

bool isDigest(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The values of the lines after the signature, each at most once.
struct Values {
  std::string version, released, sha256;
};

Status readValues(std::span<const std::string_view> lines, int form, Values& v) {
  for (std::string_view line : lines) {
    const size_t blank = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = blank == std::string_view::npos ? "" : TrimSpace(line.substr(blank + 1));
    std::string* slot = key == "version" ? &v.version : key == "released" ? &v.released : nullptr;
    if (key == "sha256" && form > 1) slot = &v.sha256;
    if (slot == nullptr) return Fail(malformed(fmt::format("unexpected line {}", Quote(line))));
    if (!slot->empty()) return Fail(malformed(fmt::format("two {} lines", key)));
    *slot = value;
  }
  return Ok();
}

}  // namespace

Result<std::string> builtinVerifier() {
  auto key = feedsig::KeyFromHex(kReleaseKey);
  if (!key) return Fail(Error(ErrNoKey, fmt::format("{}: {}", ErrNoKey.text, key.error().Message())));
  return key;
}

std::string canonical(std::string_view version, Time released, std::string_view sha256, bool third) {
  const std::string_view header = third ? kHeaders[2] : !sha256.empty() ? kHeaders[1] : kHeaders[0];
  const CivilTime d = released.UTCCivil();
  std::string out = fmt::format("{}\nversion {}\nreleased {:04}-{:02}-{:02}\n", header, version, d.year, d.month, d.day);
  if (!sha256.empty()) out += fmt::format("sha256 {}\n", sha256);
  return out;
}

Result<Latest> Parse(std::string_view data, std::string_view key) {
  auto lines = readLines(data);
  if (!lines) return Fail(lines.error());
  int form = 0;
  for (int i = 0; i < 3 && !lines->empty(); i++) {
    if ((*lines)[0] == kHeaders[i]) form = i + 1;
  }
  if (lines->size() < 2 || form == 0) {
    return Fail(malformed(fmt::format("it does not start with {} and a signature", Quote(kHeaders[2]))));
  }
  auto sig = feedsig::Decode((*lines)[1]);
  if (!sig || sig->size() != feedsig::kSignatureBytes) return Fail(malformed("the signature line"));
  Values v;
  if (Status st = readValues(std::span(*lines).subspan(2), form, v); !st) return Fail(st.error());
  if (!parts(v.version)) return Fail(malformed(fmt::format("version {}", Quote(v.version))));
  const std::optional<Time> released = feedsig::ParseDate(v.released);
  if (!released) return Fail(malformed(fmt::format("released {}", Quote(v.released))));
  if (form > 1 && !isDigest(v.sha256)) return Fail(malformed(fmt::format("sha256 {}", Quote(v.sha256))));
  if (!feedsig::Verify(key, canonical(v.version, *released, v.sha256, form == 3), *sig)) {
    return Fail(Error(ErrSignature));
  }
  return Latest{v.version, *released, v.sha256, form == 3};
}

std::optional<std::array<int, 3>> parts(std::string_view version) {
  std::array<int, 3> out{};
  for (size_t i = 0; i < 3; i++) {
    const size_t dot = version.find('.');
    const std::string_view n = i < 2 ? version.substr(0, dot) : version;
    const auto number = ParseInt<int>(n, 0, 9999);
    if (n.size() > 4 || !number) return std::nullopt;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    out[i] = *number;
    if (i < 2) version.remove_prefix(dot + 1);
  }
  return out;
}

bool Newer(std::string_view a, std::string_view b) {
  const auto pa = parts(a), pb = parts(b);
  return pa && pb && *pa > *pb;
}

}  // namespace brisel::release
