// The registry steps every policy operation of the package is made of:
// reading a value as the policy table writes it, writing one, opening or
// creating a policy key, deleting a key once it is empty, and what to
// record of a value before it is written. Every key lives below
// HKEY_LOCAL_MACHINE in the 64-bit view. Internal to the package.
// Thread safety: no state; each call opens and closes its own handles.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/dohtable/dohtable.h"
#include "internal/dohguard/snapshot.h"
#include "internal/platform/registry.h"

namespace brisel::dohguard {

// Query and set values: the rights writing, restoring and sweeping ask.
inline constexpr uint32_t kWriteAccess =
    platform::key_access::kQueryValue | platform::key_access::kSetValue | platform::key_access::kWow64_64Key;

// A list of texts as messages print it: "[a b c]".
std::string listText(const std::vector<std::string>& v);

// Whether the error is the system's "not found" (2).
bool isAbsent(const Error& err);

// The data in text form (numbers in unsigned decimal, text unexpanded) and
// whether it is present with a type of the value's kind; anything else,
// a failure included, counts as absent.
std::pair<std::string, bool> readValue(const platform::RegKey& key, const dohtable::Value& v);
// Kind DWord writes a REG_DWORD parsed from unsigned decimal of at most 32
// bits ("value {:?} is not a number: <cause>"); any other kind a REG_SZ.
[[nodiscard]] Status writeValue(platform::RegKey& key, const std::string& name, const std::string& want,
                                dohtable::Kind kind);
// The key opened for query and set, creating it and missing parents when
// absent; the flag tells whether it existed before. When it did not,
// *parents_created (if given) gets the levels above it that it created,
// shortest first.
[[nodiscard]] Result<std::pair<platform::RegKey, bool>> openOrCreate(
    const std::string& path, std::vector<std::string>* parents_created = nullptr);
// The levels of the path ("a", "a\b", ... the path itself last) that do
// not exist now, shortest first.
std::vector<std::string> missingLevels(const std::string& path);
// Deletes the key when it holds no value and no sub-key; true when it was
// deleted (or was already gone while deleting). An absent key is false.
// Errors: "opening {:?}: <cause>", "reading {:?}: <cause>", "removing {:?}:
// <cause>".
[[nodiscard]] Result<bool> deleteKeyIfEmpty(const std::string& path);
// Writes the values (all of the browser's when not given) in order and
// closes the key. Error: "writing {} policy {}: <cause>".
[[nodiscard]] Status writeAll(platform::RegKey& key, const dohtable::Browser& b,
                              const std::vector<dohtable::Value>& values);
[[nodiscard]] Status writeAll(platform::RegKey& key, const dohtable::Browser& b);
// What to record before writing v: whatever it holds, of any type and
// whatever its data (the wanted data too: an administrator may have set
// it), or that it was absent.
ValueSnapshot priorOf(const platform::RegKey& key, const dohtable::Value& v);
// The value a typed record gives back. Errors: "unknown registry type
// {:?}", "value {:?} is not a number: <cause>", "value {:?} is not
// hexadecimal".
[[nodiscard]] Result<platform::RegValue> priorValue(const ValueSnapshot& v);

}  // namespace brisel::dohguard
