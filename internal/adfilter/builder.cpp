// Reading lists into a Builder and building the Engine.
#include <algorithm>
#include <fstream>

#include "internal/adfilter/state.h"
#include "internal/base/text.h"

namespace brisel::adfilter {
namespace {

constexpr size_t kFirstBuffer = 64 << 10;
constexpr size_t kLongestLine = 4 << 20;

// The badfilter key of a stored rule, made again from its text.
std::string keyOf(const NetRule& r) {
  std::string_view text = r.text;
  if (r.exception) text.remove_prefix(2);
  std::string_view pat;
  std::vector<std::string_view> opts;
  splitOptions(text, &pat, &opts);
  std::vector<std::string_view> kept;
  for (std::string_view o : opts) {
    std::string name(Trim(o.substr(0, o.find('='))));
    for (char& c : name) c = LowerByte(c);
    if (name.starts_with("~")) name.erase(0, 1);
    if (name != "badfilter") kept.push_back(o);
  }
  return badfilterKey(r.exception, pat, std::move(kept));
}

}  // namespace

Builder::Builder() : s_(std::make_unique<BuilderState>()) {}
Builder::~Builder() = default;

void Builder::AddLine(std::string_view raw, int listID) {
  std::string_view line = Trim(raw);
  if (line.empty() || line.front() == '!' || line.front() == '[') return;
  EngineState& e = *s_->e;
  line = e.arena.Copy(line);
  if (isCosmetic(line)) {
    ++(e.cos.add(line) ? s_->cosmetic : s_->skipped);
    return;
  }
  ParsedNet p;
  if (!parseNetwork(line, listID, s_->store, &p)) {
    ++s_->skipped;
    return;
  }
  uint64_t h = HashText(p.key);
  if (p.badfilter) {
    s_->badHash.insert(h);
    s_->badKeys.push_back(std::move(p.key));
    return;
  }
  s_->parsed.push_back(p.rule);
  s_->keyHash.push_back(h);
}

Status Builder::AddList(std::istream& in, int listID) {
  std::string buf(kFirstBuffer, '\0');
  size_t have = 0;
  bool eof = false;
  while (true) {
    size_t start = 0;
    while (true) {
      const void* nl = std::memchr(buf.data() + start, '\n', have - start);
      if (nl == nullptr) break;
      size_t end = static_cast<const char*>(nl) - buf.data();
      std::string_view line(buf.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      AddLine(line, listID);
      start = end + 1;
    }
    if (eof) {
      if (start < have) {
        std::string_view line(buf.data() + start, have - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        AddLine(line, listID);
      }
      return Ok();
    }
    std::memmove(buf.data(), buf.data() + start, have - start);
    have -= start;
    if (have == buf.size()) {
      if (buf.size() >= kLongestLine) return Fail(Error("line too long"));
      buf.resize(std::min(buf.size() * 2, kLongestLine));
    }
    in.read(buf.data() + have, static_cast<std::streamsize>(buf.size() - have));
    have += static_cast<size_t>(in.gcount());
    if (in.bad()) return Fail(Error("read error"));
    if (in.eof()) eof = true;
  }
}

std::unique_ptr<Engine> Builder::Build() {
  std::unique_ptr<EngineState> e = std::move(s_->e);
  e->cos.build();
  std::sort(s_->badKeys.begin(), s_->badKeys.end());
  std::vector<uint32_t> block, allow, page;
  e->rules.reserve(s_->parsed.size());
  for (size_t i = 0; i < s_->parsed.size(); ++i) {
    const NetRule& r = s_->parsed[i];
    if (s_->badHash.contains(s_->keyHash[i]) &&
        std::binary_search(s_->badKeys.begin(), s_->badKeys.end(), keyOf(r))) {
      ++e->stats.Cancelled;
      continue;
    }
    uint32_t id = static_cast<uint32_t>(e->rules.size());
    e->rules.push_back(r);
    if (!r.exception) {
      block.push_back(id);
      continue;
    }
    if (r.types != 0) allow.push_back(id);
    if (r.page != 0) page.push_back(id);
  }
  e->block.build(e->rules, block);
  e->allow.build(e->rules, allow);
  e->page.build(e->rules, page);
  e->stats.Network = static_cast<int64_t>(block.size() + allow.size() + page.size());
  e->stats.Cosmetic = s_->cosmetic;
  e->stats.Skipped = s_->skipped;
  s_.reset();
  return std::unique_ptr<Engine>(new Engine(std::move(e)));
}

Result<std::unique_ptr<Engine>> LoadFiles(const std::map<int, std::string>& files) {
  if (files.empty()) return Fail(Error("no filter lists"));
  Builder b;
  for (const auto& [id, path] : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return Fail(Errorf("reading rule list {}: {}", Quote(path), std::strerror(errno)));
    }
    if (Status st = b.AddList(in, id); !st) {
      return Fail(Wrapf(st.error(), "reading rule list {}", Quote(path)));
    }
  }
  return b.Build();
}

}  // namespace brisel::adfilter
