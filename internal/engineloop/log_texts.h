// Log texts more than one of the loops' sources write.
// Thread safety: constants.
#pragma once

#include <string_view>

namespace brisel::engineloop {

inline constexpr std::string_view kFlushRulesWarning =
    "could not flush the Windows DNS cache; a domain whose rules just changed may keep its previous answer "
    "briefly";

}  // namespace brisel::engineloop
