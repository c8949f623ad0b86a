// The Windows registry as the system uses it: HKEY_LOCAL_MACHINE (the 64-bit
// view), HKEY_USERS (one hive per signed-in account, plus offline hives
// loaded under a name for a moment) and HKEY_CURRENT_USER (this process's
// account's hive). Keys are opened with rights checked against their
// security descriptor; values are typed. Errors carry the Windows codes.
// Thread safety: safe for concurrent use, also across processes; a RegKey
// is a value owned by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/security.h"

namespace brisel::platform {

enum class RegRoot { kLocalMachine, kUsers, kCurrentUser };

// Value types (winnt.h values).
enum class RegType : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kMultiSz = 7,
  kQword = 11,
};
// "REG_SZ", "REG_DWORD"...; "REG_NONE" for an unknown type.
std::string_view RegTypeName(RegType type);

// One typed value. Only the field of its type is meaningful.
struct RegValue {
  RegType type = RegType::kNone;
  std::string text;                  // kSz, kExpandSz (unexpanded)
  std::vector<std::string> strings;  // kMultiSz
  std::string bytes;                 // kBinary, kNone (raw bytes)
  uint64_t number = 0;               // kDword (low 32 bits), kQword

  static RegValue Sz(std::string v);
  static RegValue ExpandSz(std::string v);
  static RegValue Dword(uint32_t v);
  static RegValue Qword(uint64_t v);
  static RegValue MultiSz(std::vector<std::string> v);
  static RegValue Binary(std::string v);
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

// Key access rights (winnt.h values). Generic rights map to these.
namespace key_access {
inline constexpr uint32_t kQueryValue = 0x0001;
inline constexpr uint32_t kSetValue = 0x0002;
inline constexpr uint32_t kCreateSubKey = 0x0004;
inline constexpr uint32_t kEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kNotify = 0x0010;
inline constexpr uint32_t kWow64_64Key = 0x0100;  // the 64-bit view (the only one kept apart here)
inline constexpr uint32_t kWow64_32Key = 0x0200;  // SOFTWARE is redirected to SOFTWARE\WOW6432Node
inline constexpr uint32_t kRead = 0x00020019;
inline constexpr uint32_t kWrite = 0x00020006;
inline constexpr uint32_t kAllAccess = 0x000F003F;
}  // namespace key_access

// Counts RegQueryInfoKey gives.
struct RegKeyInfo {
  uint32_t subkeys = 0;
  uint32_t values = 0;
};

// An open key. Every operation checks the rights the key was opened with
// (5 when they do not cover it) and fails with 1018 when the key has been
// deleted since. Key and value names are matched without regard to case and
// keep the case they were created with.
class RegKey {
 public:
  RegKey() = default;

  bool IsOpen() const { return open_; }
  // The key's full name for messages ("HKEY_LOCAL_MACHINE\SOFTWARE\x").
  const std::string& Name() const { return name_; }
  // Closes the key; later calls fail with 6 (invalid handle).
  void Close() { open_ = false; }

  // A value by name ("" is the default value). 2 when it does not exist.
  [[nodiscard]] Result<RegValue> QueryValue(std::string_view name) const;
  // Typed reads: 2 when missing, 1630 (unsupported type) when the value
  // has another type. GetString takes REG_SZ and REG_EXPAND_SZ (unexpanded).
  [[nodiscard]] Result<std::string> GetString(std::string_view name) const;
  [[nodiscard]] Result<uint32_t> GetDword(std::string_view name) const;
  [[nodiscard]] Result<uint64_t> GetQword(std::string_view name) const;
  [[nodiscard]] Result<std::vector<std::string>> GetMultiString(std::string_view name) const;
  [[nodiscard]] Result<std::string> GetBinary(std::string_view name) const;
  // Creates or replaces a value (needs kSetValue).
  [[nodiscard]] Status SetValue(std::string_view name, const RegValue& value);
  // Removes a value (needs kSetValue); 2 when it does not exist.
  [[nodiscard]] Status DeleteValue(std::string_view name);

  // Names of the sub-keys (needs kEnumerateSubKeys) and of the values
  // (needs kQueryValue), in the order they were created.
  [[nodiscard]] Result<std::vector<std::string>> SubKeyNames() const;
  [[nodiscard]] Result<std::vector<std::string>> ValueNames() const;
  // Sub-key and value counts (needs kQueryValue).
  [[nodiscard]] Result<RegKeyInfo> Info() const;

  // A key below this one ("a\b"), as OpenKey and CreateKey do.
  [[nodiscard]] Result<RegKey> OpenSubKey(std::string_view path, uint32_t access) const;
  [[nodiscard]] Result<RegKey> CreateSubKey(std::string_view path, uint32_t access,
                                            bool* created = nullptr) const;
  // Deletes an empty direct sub-key (RegDeleteKey): 2 when it does not
  // exist, 5 when it has sub-keys of its own or its descriptor refuses
  // DELETE to this process.
  [[nodiscard]] Status DeleteSubKey(std::string_view name);

  // The key's descriptor (needs READ_CONTROL) and replacing its access list
  // (needs WRITE_DAC). A key without its own descriptor has its nearest
  // ancestor's.
  [[nodiscard]] Result<SecurityDescriptor> GetSecurity() const;
  [[nodiscard]] Status SetSecurity(const SecurityDescriptor& sd);

 private:
  friend struct RegKeyAccess;
  bool open_ = false;
  std::string hive_;      // which hive (an implementation detail); empty for HKEY_USERS itself
  std::string owner_;     // the account owning the hive, empty for the machine's
  std::string path_;      // the key's path inside the hive, "" for its root
  std::string name_;      // full name for messages
  uint32_t granted_ = 0;  // the rights this handle holds
};

// Opens an existing key below a root (RegOpenKeyEx). `access` is checked
// against the key's descriptor for this process's token: 5 when refused,
// 2 when the key (or a parent) does not exist. An empty path opens the root.
[[nodiscard]] Result<RegKey> OpenKey(RegRoot root, std::string_view path, uint32_t access);
// Opens a key, creating it and any missing parents (RegCreateKeyEx);
// *created tells whether the key itself was new. Creating needs
// kCreateSubKey on the nearest existing parent (5 otherwise).
[[nodiscard]] Result<RegKey> CreateKey(RegRoot root, std::string_view path, uint32_t access,
                                       bool* created = nullptr);
// Deletes an empty key by path (RegDeleteKeyEx): as RegKey::DeleteSubKey.
[[nodiscard]] Status DeleteKey(RegRoot root, std::string_view path);

// Loads a hive file (Windows path text, e.g. "C:\Users\bob\NTUSER.DAT")
// under HKEY_USERS\<name> (RegLoadKey). Needs SeBackupPrivilege and
// SeRestorePrivilege enabled (1314 otherwise); 32 when the file is in use
// as another mounted hive; 183 when the name is taken; 2 when the file does
// not exist.
[[nodiscard]] Status LoadHive(std::string_view name, std::string_view hive_file);
// Unloads HKEY_USERS\<name> (RegUnLoadKey): needs both privileges (1314);
// 2 when nothing is mounted under the name, 5 for a signed-in account's
// own hive (it is in use).
[[nodiscard]] Status UnloadHive(std::string_view name);

}  // namespace brisel::platform
