#include "cmd/brisel-svc/logger.h"

#include <unistd.h>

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
  if (auto crash = crashLogPath()) (void)logfile::CrashTo(*crash);
  return std::make_shared<FileSink>(std::move(*w));
}

}  // namespace

void newLogger(bool debug) {
  log::SetLevel(debug ? log::Level::Debug : log::Level::Info);
  if (runningAsService()) {
    if (auto sink = serviceSink()) log::SetSink(sink);
  }
}

}  // namespace brisel::svc
