#include "cmd/brisel-svc/logger.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "cmd/brisel-svc/settings.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/logfile/logfile.h"
#include "internal/winsvc/data_dir.h"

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
  auto dir = winsvc::MachineDataDir();
  if (!dir || !MakeDirs(*dir)) return nullptr;
  auto w = logfile::Open(JoinPath(*dir, "brisel.log"));
  if (!w) return nullptr;
  (void)logfile::CrashTo(JoinPath(*dir, "crash.log"));
  return std::make_shared<FileSink>(std::move(*w));
}

void appendUTF8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void newLogger(bool debug) {
  log::SetLevel(debug ? log::Level::Debug : log::Level::Info);
  if (runningAsService()) {
    if (auto sink = serviceSink()) log::SetSink(sink);
  }
}

std::string utf16leToUTF8(std::string_view b) {
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = static_cast<uint8_t>(b[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[i + 1])) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      uint32_t lo = static_cast<uint8_t>(b[i + 2]) | (static_cast<uint32_t>(static_cast<uint8_t>(b[i + 3])) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        appendUTF8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), &out);
        i += 2;
        continue;
      }
    }
    appendUTF8((u >= 0xD800 && u < 0xE000) ? 0xFFFD : u, &out);
  }
  return out;
}

Result<std::string> consumePasswordFile(const std::string& path) {
  auto data = ReadRegularFile(path);
  int removed = ::unlink(path.c_str()) == 0 ? 0 : errno;
  if (!data) return Fail(Wrapf(data.error(), "reading the password file"));
  if (removed != 0 && removed != ENOENT) {
    return Fail(Wrapf(FromErrno("remove", removed), "removing the password file"));
  }
  std::string_view b = *data;
  std::string text;
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") {
    text = b.substr(3);
  } else if (b.size() >= 2 && b[0] == '\xFF' && b[1] == '\xFE') {
    text = utf16leToUTF8(b.substr(2));
  } else if (b.size() >= 2 && b.size() % 2 == 0 && b[0] != '\0' && b[1] == '\0') {
    text = utf16leToUTF8(b);
  } else {
    text = b;
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace brisel::svc
