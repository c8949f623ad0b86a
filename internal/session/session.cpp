#include "internal/session/session.h"

#include <fmt/format.h>

#include "internal/apprules/apprules.h"
#include "internal/base/text.h"
#include "internal/platform/processes.h"

namespace brisel::session {

bool Endable(std::string_view name) {
  const std::string n = apprules::NormalizeExe(name);
  return !n.empty() && !apprules::IsCritical(n) && !apprules::IsRecoveryTool(n);
}

Result<std::vector<uint32_t>> Running(std::string_view name) {
  auto snap = platform::ProcessSnapshot();
  if (!snap) return Fail(Error::Wrap("listing the running processes", snap.error()));
  std::vector<uint32_t> ids;
  for (const auto& p : *snap) {
    if (p.pid > 4 && EqualFold(p.exe_file, name)) ids.push_back(p.pid);
  }
  return ids;
}

std::pair<int, Status> End(std::string_view name) {
  if (!Endable(name)) return {0, Fail(Error(ErrNeverEnded, fmt::format("{}: {}", ErrNeverEnded.text, name)))};
  auto ids = Running(name);
  if (!ids) return {0, Fail(ids.error())};
  int ended = 0;
  std::vector<Error> errs;
  for (uint32_t pid : *ids) {
    auto h = platform::OpenProcess(pid, platform::process_access::kTerminate);
    if (!h) {
      errs.push_back(Wrapf(h.error(), "opening process {}", pid));
      continue;
    }
    if (auto st = h->Terminate(1); !st) {
      errs.push_back(Wrapf(st.error(), "stopping process {}", pid));
      continue;
    }
    ++ended;
  }
  return {ended, JoinStatus(std::move(errs))};
}

}  // namespace brisel::session
