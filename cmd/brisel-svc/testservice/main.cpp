// Another product's service on the simulated machine, for tests: it runs as
// the service named by its first argument, reports running, answers an
// interrogation and stops when asked, so tests can install services of any
// name that the manager really starts and stops.
// Thread safety: the dispatcher's thread alone runs the handler.
#include <cstdio>

#include "internal/platform/service_dispatcher.h"

namespace {

namespace ctl = brisel::platform::service_control;
using brisel::platform::ServiceState;
using brisel::platform::ServiceStatus;

class StopOnRequest : public brisel::platform::ServiceHandler {
 public:
  std::pair<bool, uint32_t> Execute(const std::vector<std::string>&, brisel::platform::ChangeRequests& requests,
                                    const brisel::platform::StatusReports& report) override {
    ServiceStatus running;
    running.state = ServiceState::kRunning;
    running.controls_accepted = ctl::kAcceptStop | ctl::kAcceptShutdown;
    report(running);
    while (auto r = requests.Pop()) {
      if (r->cmd == ctl::kStop || r->cmd == ctl::kShutdown) break;
      report(running);
    }
    return {false, 0};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: brisel-test-service <service name>\n");
    return 2;
  }
  StopOnRequest handler;
  brisel::Status st = brisel::platform::RunServiceDispatcher(argv[1], handler);
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}
