#include "internal/decision/decision.h"

#include <gtest/gtest.h>

#include "internal/testsupport/result.h"

namespace brisel::decision {
namespace {

using testsupport::Want;
using testsupport::WantErr;

TEST(DecisionRecords, ParseBlockMode) {
  struct Case {
    const char* name;
    std::string input;
    Want<BlockMode> want;
  };
  const Case cases[] = {
      {"nxdomain", "nxdomain", "nxdomain"},
      {"zeroip", "zeroip", "zeroip"},
      {"nodata", "nodata", "nodata"},
      {"refused", "refused", "refused"},
      {"mixed case is lowered", "ZeroIP", "zeroip"},
      {"a leading blank is not trimmed", " nodata",
       WantErr("unknown block mode \" nodata\": want nxdomain, zeroip, nodata or refused")},
      {"empty", "", WantErr("unknown block mode \"\": want nxdomain, zeroip, nodata or refused")},
      {"quoted as passed", "NX\"Domain",
       WantErr("unknown block mode \"NX\\\"Domain\": want nxdomain, zeroip, nodata or refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExpectResult(ParseBlockMode(c.input), c.want);
  }
}

}  // namespace
}  // namespace brisel::decision
