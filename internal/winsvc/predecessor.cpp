#include "internal/winsvc/predecessor.h"

namespace brisel::winsvc {

bool PredecessorState::Blocking() const {
  for (const ServiceStatus& s : Services) {
    if (s.Installed && (s.State == "running" || s.StartType == "automatic")) return true;
  }
  return false;
}

std::vector<Predecessor>& PredecessorTable() {
  static std::vector<Predecessor> table;
  return table;
}

Result<std::vector<PredecessorState>> FindPredecessors() {
  std::vector<PredecessorState> out;
  for (const Predecessor& p : PredecessorTable()) {
    PredecessorState st{p, {}, false, false};
    for (const std::string& name : p.Services) {
      ServiceStatus s;
      if (Status q = QueryNamed(name, &s); !q) return Fail(q.error());
      st.Installed = st.Installed || s.Installed;
      st.Running = st.Running || s.State == "running";
      st.Services.push_back(std::move(s));
    }
    if (st.Installed) out.push_back(std::move(st));
  }
  return out;
}

Status Replace(const Context& ctx, const std::string& name, const std::vector<std::string>& services) {
  for (const std::string& svc : services) {
    if (Status st = StopAndDisable(ctx, svc); !st) return Fail(Wrapf(st.error(), "replacing {}", name));
  }
  return Ok();
}

}  // namespace brisel::winsvc
