#include "internal/config/allowalso.h"

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/json.h"
#include "internal/layout/layout.h"

namespace brisel::config {

std::optional<std::map<std::string, std::vector<std::string>>> ReadAllowAlso(
    const std::string& folder) {
  auto text = ReadRegularFile(layout::PathIn(folder, layout::File::kAllowAlso));
  if (!text) return std::nullopt;
  auto j = ParseJSON(*text);
  if (!j || !j->is_object()) return std::nullopt;
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [site, domains] : j->items()) {
    std::vector<std::string>& list = out[site];
    list.clear();  // a repeated key: the last one holds
    if (domains.is_null()) continue;
    if (!domains.is_array()) return std::nullopt;
    for (const Json& d : domains) {
      if (d.is_null()) {
        list.emplace_back();
        continue;
      }
      if (!d.is_string()) return std::nullopt;
      list.push_back(d.get<std::string>());
    }
  }
  return out;
}

}  // namespace brisel::config
