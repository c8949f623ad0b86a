#include "internal/winsvc/wrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "internal/platform/sim_testing.h"
#include "internal/testsupport/eventually.h"

namespace brisel::winsvc {
namespace {

using platform::ChangeRequest;
using platform::ServiceState;

// A runner whose Start fails, whose Stop fails or hangs, as a case asks.
class FakeRunner : public Runner {
 public:
  bool failStart = false, failStop = false, hangStop = false;
  // Counted on the handler's stop thread, which a hanging Stop keeps after
  // the handler gave up on it; shared so the case table can copy a runner.
  std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> returned = std::make_shared<std::atomic<int>>(0);
  Status Start(const Context&) override {
    if (failStart) return Fail(Errorf("port busy"));
    return Ok();
  }
  Status Stop(const Context& ctx) override {
    ++*stops;
    if (hangStop) {
      ctx.WaitDone();
      Context::Background().Wait(Second * 1);
    }
    Status st = failStop ? Status(Fail(Errorf("store would not close"))) : Ok();
    ++*returned;
    return st;
  }
  StopProgress Progress() const override { return {{"resolver stopped"}, {"statistics flushed and closed"}}; }
};

struct Case {
  std::string name;
  FakeRunner runner;
  std::vector<uint32_t> controls;  // sent after start; the queue closes when close is set
  bool close = false;
  std::vector<ServiceState> reports;
  uint32_t exitCode = 0;
  std::vector<uint32_t> events;  // ids written, in order
  std::string eventText;         // a part of the last event's text
  int stops = 0;
};

TEST(Handler, StatusSequenceAgainstAFakeDispatcher) {
  using S = ServiceState;
  std::vector<Case> cases;
  cases.push_back({"stop", {}, {4, 2, 1}, false, {S::kStartPending, S::kRunning, S::kRunning, S::kStopPending}, 0,
                   {1, 2}, "Brisel stopped (stop); DNS was handed back.", 1});
  cases.push_back({"shutdown", {}, {5}, false, {S::kStartPending, S::kRunning, S::kStopPending}, 0, {1, 2},
                   "(system shutdown)", 1});
  Case failing{"failing start", {}, {1}, false, {S::kStartPending}, 1, {3}, "failed to start: port busy", 0};
  failing.runner.failStart = true;
  cases.push_back(std::move(failing));
  Case stopErr{"stop fails", {}, {1}, false, {S::kStartPending, S::kRunning, S::kStopPending}, 1, {1, 4},
               "did not shut down cleanly: store would not close", 1};
  stopErr.runner.failStop = true;
  cases.push_back(std::move(stopErr));
  Case hang{"hanging stop", {}, {1}, false, {S::kStartPending, S::kRunning, S::kStopPending}, 0, {1, 4},
            "Done before the limit: resolver stopped. Not done: statistics flushed and closed.", 1};
  hang.runner.hangStop = true;
  cases.push_back(std::move(hang));
  // The channel closing is a stop, not a quiet success.
  Case closed{"queue closed", {}, {}, true, {S::kStartPending, S::kRunning, S::kStopPending}, 1, {1, 4},
              "did not shut down cleanly", 1};
  closed.runner.failStop = true;
  cases.push_back(std::move(closed));

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMachine machine;
    platform::EventSource src{"Brisel"};
    // Only the hanging Stop should meet the limit: a short one for every case
    // would also abandon a quick Stop whose thread a busy machine starts late.
    Handler h(c.runner, &src, c.runner.hangStop ? Millisecond * 200 : Second * 20);
    platform::ChangeRequests q;
    std::vector<ServiceState> reports;
    platform::StatusReports report = [&](const platform::ServiceStatus& s) { reports.push_back(s.state); };
    for (uint32_t code : c.controls) {
      ChangeRequest r;
      r.cmd = code;
      r.current = RunningReport();
      q.Push(r);
    }
    if (c.close) q.Close();
    auto [specific, code] = h.Execute({}, q, report);
    EXPECT_FALSE(specific);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(reports, c.reports);
    // An abandoned Stop runs on: count once it returned, which also keeps
    // the runner alive as long as that thread uses it.
    EXPECT_TRUE(testsupport::Eventually([&] { return c.runner.returned->load() == c.stops; }));
    EXPECT_EQ(c.runner.stops->load(), c.stops);
    auto log = platform::ReadApplicationLog();
    ASSERT_TRUE(log) << log.error().Message();
    std::vector<uint32_t> ids;
    for (const auto& e : *log) ids.push_back(e.id);
    EXPECT_EQ(ids, c.events);
    ASSERT_FALSE(log->empty());
    EXPECT_NE(log->back().text.find(c.eventText), std::string::npos) << log->back().text;
    if (c.name == "hanging stop") {
      EXPECT_EQ(log->back().text.find("DNS was handed back"), std::string::npos);
      EXPECT_EQ(log->back().type, platform::EventType::kWarning);
      EXPECT_TRUE(h.Abandoned());
    }
  }
}

TEST(Handler, RunsWithoutAnEventSource) {
  platform::ScopedMachine machine;
  FakeRunner runner;
  Handler h(runner, nullptr);
  platform::ChangeRequests q;
  q.Push(ChangeRequest{1, 0, 0, {}});
  auto [specific, code] = h.Execute({}, q, [](const platform::ServiceStatus&) {});
  EXPECT_EQ(code, 0u);
  auto log = platform::ReadApplicationLog();
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
}

TEST(Run, RefusedOutsideTheServiceManager) {
  platform::ScopedMachine machine;
  FakeRunner runner;
  Status st = winsvc::Run(runner);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "running service: The service process could not connect to the service controller.");
  EXPECT_FALSE(IsService());
}

}  // namespace
}  // namespace brisel::winsvc
