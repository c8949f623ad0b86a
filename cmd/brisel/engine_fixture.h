// A test's own simulated machine with the built engine's settings on it:
// a loopback port for the engine, a tiny upstream, the person's own block
// list holding "blocked.test" and no catalogue groups, and dig to look
// names up through the engine once a test starts it.
// Thread safety: confined to the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/dnstest/unbound.h"
#include "internal/netcfg/testmachine.h"
#include "internal/platform/sim_testing.h"
#include "internal/testsupport/temp_dir.h"

namespace brisel::ui {

class EngineOnMachine : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    if (dnstest::RunCommand({"sh", "-c", "command -v dig"}).empty()) GTEST_SKIP() << "dig is not installed";
    port_ = dnstest::FreePort();
    settings_ = dir_ + "/settings.json";
    const std::string up = "127.0.0.1:" + std::to_string(upstream_.Port());
    auto saved = svc::testing::RunSvc({"-config", settings_, "-save-config", "-port", std::to_string(port_), "-upstream",
                                       up, "-bootstrap", up, "-no-fallback", "-groups", "", "-block", "blocked.test"},
                                      machine_.Root());
    ASSERT_EQ(saved.Code, 0) << saved.Err << saved.Out;
  }
  // Looks name up through the engine, once, waiting at most 2 s.
  void Dig(const std::string& name) {
    (void)dnstest::RunCommand({"dig", "@127.0.0.1", "-p", std::to_string(port_), name, "+tries=1", "+time=2"});
  }
  // The engine's arguments in the foreground with the statistics at db.
  std::vector<std::string> EngineArgs(const std::string& db) const {
    return {"-config", settings_, "-db", db, "-cache-dir", dir_ + "/cache", "-no-selftest"};
  }
  platform::ScopedMachine machine_;
  netcfg::testing::TinyDNS upstream_{0};
  uint16_t port_ = 0;
  std::string settings_;
};

}  // namespace brisel::ui
