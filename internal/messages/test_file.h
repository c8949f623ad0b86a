// Test support only: the maker's messages file as the maker signs it, with
// the given messages, signed by a test's own key.
// Thread safety: pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/feedsig/test_key.h"
#include "internal/messages/messages.h"

namespace brisel::messages::testing {

inline std::string SignedFile(const feedsig::testing::TestKey& key, const std::vector<Message>& ms,
                              std::string_view published = "2026-12-14T10:00:00Z") {
  std::string list;
  for (const Message& m : ms) list += (list.empty() ? "" : ",") + ToJSON(m);
  const std::string body = fmt::format(R"({{"published":"{}","messages":[{}]}})", published, list);
  return fmt::format("{}\n{}\n{}", kHeader, key.SignLine(fmt::format("{}\n{}", kHeader, body)), body);
}

}  // namespace brisel::messages::testing
