#include "cmd/brisel-svc/logger.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "cmd/brisel-svc/layout.h"
#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/logfile/logfile.h"

namespace brisel::svc {
namespace {

class FileSink final : public log::Sink {
 public:
  explicit FileSink(std::unique_ptr<logfile::Writer> w) : w_(std::move(w)) {}
  void Write(log::Level, std::string_view line) override {
    std::string s(line);
    s += '\n';
    (void)w_->Write(s);
  }

 private:
  std::unique_ptr<logfile::Writer> w_;
};

// The log file of a service, or null when it cannot be set up.
std::shared_ptr<log::Sink> serviceSink() {
  auto path = serviceLogPath();
  if (!path || !MakeDirs(DirName(*path))) return nullptr;
  auto w = logfile::Open(*path);
  if (!w) return nullptr;
  return std::make_shared<FileSink>(std::move(*w));
}

// Whether the service's log file is the sink, and whether crash reports go
// to the crash file: each is set up on its own, so a link planted under one
// name costs only that file until the start has taken the folder back.
std::atomic<bool> g_to_file{false};
std::atomic<bool> g_crash_to_file{false};

void toFile() {
  if (!g_to_file.load()) {
    if (auto sink = serviceSink()) {
      log::SetSink(sink);
      g_to_file = true;
    }
  }
  if (!g_crash_to_file.load()) {
    auto crash = crashLogPath();
    if (crash && logfile::CrashTo(*crash)) g_crash_to_file = true;
  }
}

}  // namespace

void newLogger(bool debug) {
  log::SetLevel(debug ? log::Level::Debug : log::Level::Info);
  if (runningAsService()) toFile();
}

void openServiceLogAgain() {
  if (runningAsService()) toFile();
}

}  // namespace brisel::svc
