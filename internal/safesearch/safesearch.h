// Safe search: the table that makes search engines and the video site serve
// only their filtered results. It maps a host name a browser asks for to the
// host of that engine's safe-search service; the query handler answers a
// listed host with the target's addresses under the asked name.
// Thread safety: a Table is built once and never changed; safe for
// concurrent use. A missing table (null pointer) means safe search is off.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brisel::safesearch {

// Accepts "off", "moderate" or "strict" after trimming white space and
// lower-casing, and returns the cleaned text; anything else gives nothing.
std::optional<std::string> ParseMode(std::string_view text);

// Trims white space, removes one trailing dot and lower-cases.
std::string normalize(std::string_view host);

class Table {
 public:
  Table() = default;

  // The target for a host (normalised first); only exact names match, a
  // sub-host of a listed host finds nothing. Allocates nothing.
  std::optional<std::string_view> Lookup(std::string_view host) const;
  // Every rewritten host, sorted ascending.
  std::vector<std::string> Hosts() const;
  // The distinct targets, sorted ascending.
  std::vector<std::string> Targets() const;
  // Number of rows.
  size_t Len() const { return rewrites_.size(); }

 private:
  friend std::shared_ptr<const Table> NewTable(std::string_view mode);
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> rewrites_;
};

// A new table: the fixed rows (Bing, DuckDuckGo, Pixabay, Yandex), the
// Google rows, then the YouTube rows when mode is exactly "strict" or
// "moderate" (compared unchanged: pass the output of ParseMode). Any other
// mode, "off" included, leaves YouTube out. Never fails.
std::shared_ptr<const Table> NewTable(std::string_view mode);

// The same operations on a table that may be missing (null): a missing
// table finds nothing, lists nothing and has no rows.
std::optional<std::string_view> Lookup(const Table* t, std::string_view host);
std::vector<std::string> Hosts(const Table* t);
std::vector<std::string> Targets(const Table* t);
size_t Len(const Table* t);

}  // namespace brisel::safesearch
