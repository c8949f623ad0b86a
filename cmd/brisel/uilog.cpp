#include "cmd/brisel/uilog.h"

#include <unistd.h>

#include <memory>

#include "cmd/brisel/theme.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/layout/layout.h"
#include "internal/logfile/logfile.h"

namespace brisel::ui {
namespace {

// Every record to the file and to standard error.
class TeeSink final : public log::Sink {
 public:
  explicit TeeSink(std::unique_ptr<logfile::Writer> w) : w_(std::move(w)) {}
  void Write(log::Level, std::string_view line) override {
    std::string s(line);
    s += '\n';
    (void)w_->Write(s);
    (void)!::write(STDERR_FILENO, s.data(), s.size());
  }

 private:
  std::unique_ptr<logfile::Writer> w_;
};

}  // namespace

void OpenLog(bool verbose) {
  log::SetLevel(verbose ? log::Level::Debug : log::Level::Info);
  auto dir = UserDataDir();
  if (!dir) return;
  auto w = logfile::Open(layout::PathIn(*dir, layout::File::kWindowLog), 1 << 20, 2);
  if (!w) return;
  (void)logfile::CrashTo(layout::PathIn(*dir, layout::File::kCrashLog));
  log::SetSink(std::make_shared<TeeSink>(std::move(*w)));
}

}  // namespace brisel::ui
