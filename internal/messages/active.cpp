#include <fmt/format.h>

#include "internal/messages/messages.h"
#include "internal/release/release.h"

namespace brisel::messages {

namespace {

bool showing(const Message& m, std::string_view today, std::string_view version) {
  // Dates are YYYY-MM-DD, so comparing them as texts orders them.
  if (!m.From.empty() && today < m.From) return false;
  if (today > m.Until) return false;
  if (!m.OlderThan.empty() && !release::Newer(m.OlderThan, version)) return false;
  if (!m.FromVersion.empty() && release::Newer(m.FromVersion, version)) return false;
  return true;
}

}  // namespace

std::vector<Message> Active(const File& f, Time now, std::string_view version) {
  const CivilTime d = now.UTCCivil();
  const std::string today = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  std::vector<Message> out;
  for (const Message& m : f.Messages)
    if (showing(m, today, version)) out.push_back(m);
  return out;
}

}  // namespace brisel::messages
