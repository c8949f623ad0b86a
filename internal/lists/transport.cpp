// An address as errors and logs show it.
#include "internal/lists/transport.h"

#include "internal/base/redact.h"

namespace brisel::lists {

std::string ShownAddress(std::string_view url) { return brisel::ShownAddress(url); }

}  // namespace brisel::lists
