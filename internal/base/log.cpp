#include "internal/base/log.h"

#include <atomic>
#include <cstdio>

#include "internal/base/redact.h"
#include "internal/base/text.h"
#include "internal/base/time.h"

namespace brisel::log {
namespace {

class StderrSink final : public Sink {
 public:
  void Write(Level, std::string_view line) override {
    std::string s(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stderr);
  }
};

struct Logger {
  std::mutex mu;
  std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
  std::atomic<int> level{static_cast<int>(Level::Info)};
};

Logger& Get() {
  static Logger* logger = new Logger();  // never destroyed: logging works during exit
  return *logger;
}

bool NeedsQuote(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7F) return true;
  }
  return false;
}

void AppendValue(std::string& out, std::string_view v) {
  if (NeedsQuote(v)) {
    out += Quote(v);
  } else {
    out += v;
  }
}

}  // namespace

Field::Field(std::string k, std::span<const std::string> items) : key(std::move(k)) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) value += ',';
    value += items[i];
  }
}

std::string_view LevelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string FormatLine(Level level, std::string_view msg, const std::vector<Field>& fields) {
  std::string out = "time=";
  out += Time::Now().RFC3339Millis();
  out += " level=";
  out += LevelName(level);
  out += " msg=";
  AppendValue(out, msg);
  for (const Field& f : fields) {
    out += ' ';
    out += f.key;
    out += '=';
    // A value can carry someone's credential however it came to (a
    // setting's address with its password, an error quoting a request).
    AppendValue(out, RedactSecrets(f.value));
  }
  return out;
}

void SetSink(std::shared_ptr<Sink> sink) {
  Logger& l = Get();
  std::lock_guard lock(l.mu);
  l.sink = sink ? std::move(sink) : std::make_shared<StderrSink>();
}

void SetLevel(Level level) { Get().level.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(Get().level.load()); }
bool Enabled(Level level) { return static_cast<int>(level) >= Get().level.load(); }

void Log(Level level, std::string_view msg, std::vector<Field> fields) {
  if (!Enabled(level)) return;
  std::string line = FormatLine(level, msg, fields);
  Logger& l = Get();
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(l.mu);
    sink = l.sink;
  }
  sink->Write(level, line);
}

void MemorySink::Write(Level, std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

bool HoldsSecret(std::string_view key) {
  const std::string k = ToLower(key);
  for (std::string_view f : kSecretFields)
    if (k == f) return true;
  for (std::string_view f : kSecretSuffixes)
    if (k.ends_with(f)) return true;
  return false;
}

}  // namespace brisel::log
