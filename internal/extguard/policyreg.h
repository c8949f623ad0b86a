// Extension policy in the registry: numbered-slot lists ("1", "2", ... each
// holding one entry), single string values, creating a key path level by
// level and deleting a key once empty. Every path lies below
// HKEY_LOCAL_MACHINE in the 64-bit view; a missing key or value is never an
// error, except that setValue needs its key to exist.
// Thread safety: no state; each call opens and closes its own handles, but
// two callers changing one list at once could pick the same free slot, so a
// list is changed by one caller at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace brisel::extguard {

// The installation mode a browser's extension settings give an extension
// this program installs and keeps.
inline constexpr std::string_view kForceInstalled = "force_installed";

// A policy list: slot name to entry text.
using List = std::map<std::string, std::string>;

// Creates each missing level of the path (shortest first) into *created,
// stopping at the first failure: "creating policy key {:?}: <cause>".
[[nodiscard]] Status createKeyPath(const std::string& path, std::vector<std::string>* created);
// The levels of the path that do not exist now, shortest first.
std::vector<std::string> missingLevels(const std::string& path);
bool keyExists(const std::string& path);

// The string-typed values of the key; a missing key is an empty list.
// Errors: "opening policy list {:?}: <cause>", "reading policy list {:?}: <cause>".
[[nodiscard]] Result<List> readList(const std::string& path);
// The slot whose text, trimmed, equals the entry under case folding.
std::optional<std::string> findEntry(const List& list, const std::string& entry);
bool containsFold(const std::vector<std::string>& list, const std::string& text);
// The smallest slot number from 1 up that no numeric slot name takes.
std::string freeSlot(const List& list);
// Slot names, numeric ones by value, other pairs by bytes.
std::vector<std::string> sortedNames(const List& list);

// Errors: "opening {:?} to write {:?}: <cause>", "writing <key>\<name>: <cause>".
[[nodiscard]] Status setValue(const std::string& key, const std::string& name, const std::string& text);
// The text, or nullopt when the key or value is missing. Errors: "opening
// {:?}: <cause>", "reading <key>\<name>: <cause>" (another type included).
[[nodiscard]] Result<std::optional<std::string>> getValue(const std::string& key, const std::string& name);
// Errors: "opening {:?} to remove {:?}: <cause>", "removing <key>\<name>: <cause>".
[[nodiscard]] Status delValue(const std::string& key, const std::string& name);
// True when the key held nothing and is gone; a missing key is false.
[[nodiscard]] Result<bool> deleteKeyIfEmpty(const std::string& path);

}  // namespace brisel::extguard
