// The browser catalogue: which programs are web browsers, which of them
// Brisel holds by machine policy (supported) and which it cannot police
// (unsupported), and the name tests over that table. Pure: no machine
// access, so the settings model and the interface can use it; the browser
// lock's identification, which reads the machine, is built on it.
// Thread safety: the tables are read-only; every function is safe for
// concurrent use.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::browsertable {

// One row of the browser table.
struct Browser {
  std::string Name{};               // public name, e.g. "Opera"
  std::vector<std::string> Exes{};  // lower-case executable file names
  bool Supported = false;         // held by machine policy
  std::string Vendor{};   // lower-case text looked for in CompanyName; empty: unused
  std::string Product{};  // lower-case text looked for in ProductName; empty: unused
  std::string Marker{};   // relative path beside the executable only in this browser
  bool operator==(const Browser&) const = default;
};

// The 49-row browser table in its fixed order.
std::span<const Browser> Table();
// Executable names never blocked by name; a running program under one of
// them is exempt only where the real one lives (ExemptAt).
std::span<const std::string_view> Exempt();
bool IsExempt(std::string_view exe);

// The verdict on one executable.
struct Match {
  std::string Name{};    // table name, product name or executable name
  std::string Why{};     // why stopped or left alone; empty for a listed browser
  bool Named = false;  // recognised by name, OriginalFilename, company or product
  bool operator==(const Match&) const = default;
};

// Which kinds of table rows list an executable name.
enum class Class : int {
  NotListed = 0,
  SupportedOnly = 1,
  UnsupportedOnly = 2,
  Both = 3,
};

// The normalised executable name: white space then double quotes trimmed
// (empty stays empty), "/" read as "\", the last path element, lower-cased.
std::string ExeOf(std::string_view path_or_name);
// The class of the normalised name; an empty name is NotListed.
Class Classify(std::string_view name);
// The executable names to block: every name listed only by unsupported
// rows, not exempt and not in the allow list (normalised), sorted.
std::vector<std::string> Blocked(const std::vector<std::string>& allow);
// The first unsupported row listing the normalised name; nullopt when none.
std::optional<Browser> Named(std::string_view name);
// Whether the normalised name equals a normalised entry of the allow list.
bool Allowed(const std::vector<std::string>& allow, std::string_view name);

}  // namespace brisel::browsertable
