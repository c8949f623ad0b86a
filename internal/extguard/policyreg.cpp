#include "internal/extguard/policyreg.h"

#include <algorithm>
#include <set>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/dohguard/regvalue.h"
#include "internal/platform/registry.h"

namespace brisel::extguard {
namespace {

namespace access = platform::key_access;
using platform::RegRoot;
using platform::RegType;

constexpr uint32_t kReadRights = access::kQueryValue | access::kWow64_64Key;
constexpr uint32_t kSetRights = access::kSetValue | access::kWow64_64Key;

Result<platform::RegKey> open(const std::string& path, uint32_t rights) {
  return platform::OpenKey(RegRoot::kLocalMachine, path, rights);
}

// A slot name read as a decimal integer: an optional sign, then digits.
std::optional<long long> slotNumber(const std::string& name) {
  std::string_view s = name;
  if (s.starts_with('+') && !s.starts_with("+-")) s.remove_prefix(1);
  auto n = ParseInt<long long>(s);
  if (!n) return std::nullopt;
  return *n;
}

bool entryMatches(std::string_view stored, std::string_view entry) {
  return FoldUnicode(TrimSpace(stored)) == FoldUnicode(entry);
}

}  // namespace

bool keyExists(const std::string& path) { return open(path, kReadRights).has_value(); }

std::vector<std::string> missingLevels(const std::string& path) { return dohguard::missingLevels(path); }

Status createKeyPath(const std::string& path, std::vector<std::string>* created) {
  for (const std::string& level : missingLevels(path)) {
    auto key = platform::CreateKey(RegRoot::kLocalMachine, level,
                                   access::kQueryValue | access::kSetValue | access::kWow64_64Key);
    if (!key) return Fail(Wrapf(key.error(), "creating policy key {}", Quote(level)));
    key->Close();
    created->push_back(level);
  }
  return Ok();
}

Result<List> readList(const std::string& path) {
  auto key = open(path, kReadRights);
  if (!key) {
    if (dohguard::isAbsent(key.error())) return List{};
    return Fail(Wrapf(key.error(), "opening policy list {}", Quote(path)));
  }
  auto names = key->ValueNames();
  if (!names) return Fail(Wrapf(names.error(), "reading policy list {}", Quote(path)));
  List out;
  for (const std::string& name : *names) {
    if (auto text = key->GetString(name)) out[name] = *text;
  }
  return out;
}

std::optional<std::string> findEntry(const List& list, const std::string& entry) {
  for (const auto& [slot, text] : list) {
    if (entryMatches(text, entry)) return slot;
  }
  return std::nullopt;
}

bool containsFold(const std::vector<std::string>& list, const std::string& text) {
  const std::string want = FoldUnicode(TrimSpace(text));
  return std::ranges::any_of(list, [&](const std::string& s) { return FoldUnicode(TrimSpace(s)) == want; });
}

std::string freeSlot(const List& list) {
  std::set<long long> taken;
  for (const auto& [slot, text] : list) {
    if (auto n = slotNumber(slot)) taken.insert(*n);
  }
  long long n = 1;
  while (taken.contains(n)) ++n;
  return std::to_string(n);
}

std::vector<std::string> sortedNames(const List& list) {
  std::vector<std::string> out;
  for (const auto& [slot, text] : list) out.push_back(slot);
  std::ranges::stable_sort(out, [](const std::string& a, const std::string& b) {
    auto na = slotNumber(a), nb = slotNumber(b);
    if (na && nb) return *na < *nb;
    return a < b;
  });
  return out;
}

Status setValue(const std::string& key, const std::string& name, const std::string& text) {
  auto k = open(key, kSetRights);
  if (!k) return Fail(Wrapf(k.error(), "opening {} to write {}", Quote(key), Quote(name)));
  if (Status st = k->SetValue(name, platform::RegValue::Sz(text)); !st) {
    return Fail(Wrapf(st.error(), "writing {}\\{}", key, name));
  }
  return Ok();
}

Result<std::optional<std::string>> getValue(const std::string& key, const std::string& name) {
  auto k = open(key, kReadRights);
  if (!k) {
    if (dohguard::isAbsent(k.error())) return std::optional<std::string>{};
    return Fail(Wrapf(k.error(), "opening {}", Quote(key)));
  }
  auto text = k->GetString(name);
  if (!text) {
    if (dohguard::isAbsent(text.error())) return std::optional<std::string>{};
    return Fail(Wrapf(text.error(), "reading {}\\{}", key, name));
  }
  return std::optional<std::string>{*text};
}

Status delValue(const std::string& key, const std::string& name) {
  auto k = open(key, kSetRights);
  if (!k) {
    if (dohguard::isAbsent(k.error())) return Ok();
    return Fail(Wrapf(k.error(), "opening {} to remove {}", Quote(key), Quote(name)));
  }
  if (Status st = k->DeleteValue(name); !st && !dohguard::isAbsent(st.error())) {
    return Fail(Wrapf(st.error(), "removing {}\\{}", key, name));
  }
  return Ok();
}

Result<bool> deleteKeyIfEmpty(const std::string& path) { return dohguard::deleteKeyIfEmpty(path); }

}  // namespace brisel::extguard
