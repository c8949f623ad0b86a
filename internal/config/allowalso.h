// Reader of "allow-also.json", the side file beside the settings in which the
// engine keeps, for each site allowed for a while, the registrable domains
// that other groups' lists blocked while that site was in use. The engine's
// core writes it; the interface reads it here.
// Thread safety: no state; safe for concurrent use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisel::config {

// The map of "allow-also.json" in the folder: site -> domains. Nothing when
// the file is missing, unreadable or not a JSON object of lists of texts
// (a JSON null counts as nothing too).
std::optional<std::map<std::string, std::vector<std::string>>> ReadAllowAlso(
    const std::string& folder);

}  // namespace brisel::config
