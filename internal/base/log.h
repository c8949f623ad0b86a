// The structured logger: a message and key=value pairs at debug, info, warn
// and error. One process-wide facade; the sink is standard error from a
// console or the rotating log file as a service. Secrets are never passed
// here: callers log names and paths, never passwords, hashes or keys.
// Thread safety: safe for concurrent use.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::log {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

std::string_view LevelName(Level l);  // "DEBUG", "INFO", "WARN", "ERROR"

// One key and its value, already as text.
struct Field {
  std::string key;
  std::string value;
  Field(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Field(std::string k, const char* v) : key(std::move(k)), value(v ? v : "") {}
  Field(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  Field(std::string k, const brisel::Error& e) : key(std::move(k)), value(e.Message()) {}
  Field(std::string k, brisel::Duration d) : key(std::move(k)), value(d.String()) {}
  Field(std::string k, bool b) : key(std::move(k)), value(b ? "true" : "false") {}
  // A list of texts, the one way lists are logged: joined by commas with no
  // spaces ("a,b"), the whole quoted by the usual rules only when needed; an
  // empty list is the empty value (key=""). Items should not hold commas.
  Field(std::string k, std::span<const std::string> items);
  Field(std::string k, const std::vector<std::string>& items)
      : Field(std::move(k), std::span<const std::string>(items)) {}
  template <class N>
    requires std::is_arithmetic_v<N>
  Field(std::string k, N n) : key(std::move(k)), value(std::to_string(n)) {}
};

// The fields whose value can hold the name or address of a site a person
// visited, looked up, allowed, limited or wrote into a rule, or the address
// of a device that asked. This is the one table of them: a logger writing
// such a value keys it by one of these, whatever its message, and the
// support report leaves every such value out of the log lines it copies.
//   host, domain, site, name, query  a name looked up or judged
//   sites, exceptions                lists of such names (allowed for a
//                                    while, left alone by the web filter)
//   url, page                        an address visited and the page asking
//   rule, imitates, resolved_as      a filter rule written with a name, the
//                                    real site a look-alike imitates, the
//                                    name a safe-search answer points at
//   client                           the address of the device that asked
inline constexpr std::string_view kNameFields[] = {"host", "domain",   "site",     "name",        "query",
                                                   "sites", "exceptions", "url",   "page",        "rule",
                                                   "imitates", "resolved_as", "client"};

// Whether key is one of kNameFields.
constexpr bool HoldsName(std::string_view key) {
  for (std::string_view k : kNameFields) {
    if (k == key) return true;
  }
  return false;
}

// The fields whose value could be a secret: a password, a partner's code,
// a token or a key's secret. Nothing logs one, but the support report
// promises none, so it leaves out the value of any such key however a log
// line came to hold it: the key itself, or a longer key ending in
// "_password", "_token" or "_secret", in any case.
inline constexpr std::string_view kSecretFields[] = {"password", "passwd", "passphrase", "code", "token", "secret"};
inline constexpr std::string_view kSecretSuffixes[] = {"_password", "_token", "_secret"};

// Whether key is one of kSecretFields or ends in one of kSecretSuffixes,
// ignoring case.
bool HoldsSecret(std::string_view key);

// Where formatted lines go. Write gets one line without its final new line.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(Level level, std::string_view line) = 0;
};

// Formats "time=<RFC3339> level=INFO msg=\"...\" key=value ..."; values with
// spaces, quotes, '=' or control characters are quoted.
std::string FormatLine(Level level, std::string_view msg, const std::vector<Field>& fields);

// Replaces the sink (null: standard error) and the lowest level written.
void SetSink(std::shared_ptr<Sink> sink);
void SetLevel(Level level);
Level GetLevel();
bool Enabled(Level level);

void Log(Level level, std::string_view msg, std::vector<Field> fields = {});
inline void Debug(std::string_view m, std::vector<Field> f = {}) { Log(Level::Debug, m, std::move(f)); }
inline void Info(std::string_view m, std::vector<Field> f = {}) { Log(Level::Info, m, std::move(f)); }
inline void Warn(std::string_view m, std::vector<Field> f = {}) { Log(Level::Warn, m, std::move(f)); }
inline void Error(std::string_view m, std::vector<Field> f = {}) { Log(Level::Error, m, std::move(f)); }

// A sink that keeps lines in memory, for tests.
class MemorySink : public Sink {
 public:
  void Write(Level level, std::string_view line) override;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace brisel::log
