#include "internal/decision/decision.h"

#include "internal/base/text.h"

namespace brisel::decision {

Result<BlockMode> ParseBlockMode(std::string_view text) {
  std::string mode = ToLower(text);
  for (std::string_view m : {ModeNXDomain, ModeZeroIP, ModeNoData, ModeRefused}) {
    if (mode == m) return mode;
  }
  return Fail(Errorf("unknown block mode {}: want nxdomain, zeroip, nodata or refused",
                     Quote(text)));
}

}  // namespace brisel::decision
