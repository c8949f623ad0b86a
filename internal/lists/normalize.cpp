#include "internal/lists/normalize.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "internal/base/text.h"

namespace brisel::lists {
namespace {

// Host names that only ever mean this machine or its local network.
const std::unordered_set<std::string_view>& reservedNames() {
  static const std::unordered_set<std::string_view> names = {
      "localhost",     "localhost.localdomain", "local",         "broadcasthost",
      "ip6-localhost", "ip6-loopback",          "ip6-localnet",  "ip6-mcastprefix",
      "ip6-allnodes",  "ip6-allrouters",        "0.0.0.0",
  };
  return names;
}

// Longest of reservedNames, in bytes.
constexpr size_t kLongestReserved = 21;

// The bytes a host name may hold: a-z, 0-9, "-", "_" and ".".
constexpr std::array<bool, 256> kNameBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : std::string_view("-_.")) t[c] = true;
  return t;
}();

// Element-hiding, style-injection, extended-selector and script markers
// and their exceptions, longest first.
constexpr std::array<std::string_view, 10> kCosmeticMarkers = {
    "#@$?#", "#@$#", "#@?#", "#@%#", "#%#", "#$?#", "#$#", "#?#", "#@#", "##",
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Splits its input into lines, each at most kMaxLine bytes with its line
// feed; a carriage return before the line feed is dropped.
class LineScanner {
 public:
  explicit LineScanner(Reader& in) : in_(in), buf_(std::make_unique<char[]>(kMaxLine)) {}

  // The next line, nothing at the end, or an error. A line longer than
  // kMaxLine is skipped whole and counted.
  brisel::Result<std::optional<std::string_view>> Next() {
    for (;;) {
      if (const void* nl = std::memchr(buf_.get() + start_, '\n', end_ - start_)) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - buf_.get());
        std::string_view line(buf_.get() + start_, at - start_);
        start_ = at + 1;
        if (std::exchange(skipping_, false)) continue;  // the tail of an over-long line
        return dropCR(line);
      }
      if (eof_) {
        if (start_ == end_ || std::exchange(skipping_, false)) return std::optional<std::string_view>();
        std::string_view line(buf_.get() + start_, end_ - start_);
        start_ = end_;
        return dropCR(line);
      }
      if (auto st = fill(); !st) return std::unexpected(st.error());
    }
  }

  // Lines skipped for being longer than kMaxLine.
  int64_t Skipped() const { return skipped_; }

 private:
  static std::optional<std::string_view> dropCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  Status fill() {
    if (start_ > 0) {
      std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == kMaxLine) {
      // No blocklist needs such a line; one of them must not cost the list
      // every other name in it.
      if (!skipping_) ++skipped_;
      skipping_ = true;
      end_ = 0;
    }
    auto n = in_.Read(buf_.get() + end_, kMaxLine - end_);
    if (!n) return Fail(n.error());
    if (*n == 0) eof_ = true;
    end_ += *n;
    return Ok();
  }

  Reader& in_;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside a line longer than kMaxLine
  int64_t skipped_ = 0;
};

// One rule when the write succeeded, none otherwise.
Count oneRule(Status st) { return st ? Count{1, Ok()} : Count{0, std::move(st)}; }

// Dispatches one surviving line to the writer of its format.
Count writeLine(BufferedWriter& w, std::string_view format, std::string_view line) {
  if (format == "hosts") return writeHostsLine(w, line);
  if (format == "adguard") return writeAdGuardLine(w, line);
  if (format == "domains") return writeDomainLine(w, line);
  return Count{0, Fail(Errorf("unknown list format {}", Quote(format)))};
}

Count normalizeInto(Reader& in, std::string_view format, BufferedWriter& w) {
  LineScanner scanner(in);
  int64_t rules = 0;
  for (;;) {
    auto next = scanner.Next();
    if (!next) return Count{rules, Fail(Wrapf(next.error(), "reading list")), scanner.Skipped()};
    if (!next->has_value()) break;
    const std::string_view line = TrimSpace(**next);
    if (line.empty() || line.front() == '!' || line.front() == '[') continue;
    if (line.front() == '#' && !(format == "adguard" && isCosmetic(line))) continue;
    Count c = writeLine(w, format, line);
    rules += c.Rules;
    if (!c.Err) return Count{rules, std::move(c.Err), scanner.Skipped()};
  }
  if (auto st = w.Flush(); !st) return Count{rules, Fail(Wrapf(st.error(), "writing rules")), scanner.Skipped()};
  return Count{rules, Ok(), scanner.Skipped()};
}

}  // namespace

brisel::Result<size_t> StringReader::Read(char* buf, size_t n) {
  const size_t k = std::min(n, text_.size());
  std::memcpy(buf, text_.data(), k);
  text_.remove_prefix(k);
  return k;
}

Status StringWriter::Write(std::string_view data) {
  out_->append(data);
  return Ok();
}

BufferedWriter::BufferedWriter(Writer& dst, size_t capacity) : dst_(dst), capacity_(capacity) {
  buf_.reserve(capacity_);
}

Status BufferedWriter::Write(std::string_view data) {
  while (!data.empty()) {
    const size_t room = capacity_ - buf_.size();
    const size_t k = std::min(room, data.size());
    buf_.append(data.substr(0, k));
    data.remove_prefix(k);
    if (buf_.size() == capacity_) {
      if (auto st = Flush(); !st) return st;
    }
  }
  return Ok();
}

Status BufferedWriter::Flush() {
  if (buf_.empty()) return Ok();
  Status st = dst_.Write(buf_);
  buf_.clear();
  return st;
}

Count Normalize(Reader& in, std::string_view format, Writer& out) {
  if (auto* bw = dynamic_cast<BufferedWriter*>(&out); bw && bw->Capacity() >= 4096) {
    return normalizeInto(in, format, *bw);
  }
  BufferedWriter w(out, 4096);
  return normalizeInto(in, format, w);
}

Count writeHostsLine(BufferedWriter& w, std::string_view line) {
  if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  line = TrimSpace(line);
  std::array<std::string_view, 1> first;
  size_t fields = 0;
  int64_t rules = 0;
  // Fields are separated by runs of white space; the first is the address,
  // unless it is the only one (a plain name list filed as hosts).
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size()) break;
    size_t j = i;
    while (j < line.size() && !isBlank(line[j])) ++j;
    const std::string_view field = line.substr(i, j - i);
    i = j;
    if (++fields == 1) {
      first[0] = field;
      continue;
    }
    Count c = writeDomainLine(w, field);
    rules += c.Rules;
    if (!c.Err) return Count{rules, std::move(c.Err)};
  }
  if (fields == 1) return writeDomainLine(w, first[0]);
  return Count{rules, Ok()};
}

Count writeDomainLine(BufferedWriter& w, std::string_view name) {
  name = TrimSpace(name);
  if (name.size() > 254) return Count{};  // too long even without a trailing dot
  // The rule is built in place, the name lowered straight into it: no
  // allocation per line.
  char rule[260] = {'|', '|'};
  char* lowered = rule + 2;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view host(lowered, name.size());
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (!validDomain(host)) return Count{};
  std::memcpy(lowered + host.size(), "^\n", 2);
  return oneRule(w.Write(std::string_view(rule, host.size() + 4)));
}

Count writeAdGuardLine(BufferedWriter& w, std::string_view line) {
  if (isCosmetic(line) || line.find_first_of("|@/^$*") != std::string_view::npos) {
    return writeThrough(w, line);
  }
  return writeDomainLine(w, line);
}

Count writeThrough(BufferedWriter& w, std::string_view line) {
  if (auto st = w.Write(line); !st) return Count{0, std::move(st)};
  return oneRule(w.Write("\n"));
}

bool validDomain(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  bool dot = false;
  for (char c : name) {
    if (!kNameBytes[static_cast<unsigned char>(c)]) return false;
    dot |= c == '.';
  }
  // The reserved names are short: most names need no look-up.
  return dot && !(name.size() <= kLongestReserved && reservedNames().contains(name));
}

bool isCosmetic(std::string_view line) {
  for (std::string_view m : kCosmeticMarkers) {
    if (line.find(m) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace brisel::lists
