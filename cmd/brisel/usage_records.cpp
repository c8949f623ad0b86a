#include "cmd/brisel/usage_records.h"

#include <nlohmann/json.hpp>

namespace brisel::ui {

void to_json(Json& j, const UsageAnswer& a) {
  j = a.info;
  j["measuring"] = a.measuring;
}

}  // namespace brisel::ui
