// The simulated Application log: one JSON record a line in
// <root>/Windows/System32/winevt/Logs/Application.jsonl, appended under the
// file's lock so records of several processes never interleave.
#include "internal/platform/eventlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/file_lock.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"
#include "internal/platform/folders.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

std::string LogPath() { return JoinPath(SimRoot(), "Windows/System32/winevt/Logs/Application.jsonl"); }

}  // namespace

std::string EventSourceKey(const std::string& log, const std::string& source) {
  return "SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log + "\\" + source;
}

Result<EventSource> RegisterEventSource(const std::string& source) {
  if (uint32_t code = script::TakeFailure("RegisterEventSource", source)) return Fail(WinErr(code));
  if (source.empty()) return Fail(WinErr(kErrorInvalidParameter));
  return EventSource{source};
}

Status ReportEvent(const EventSource& source, EventType type, uint32_t id, const std::string& text) {
  if (uint32_t code = script::TakeFailure("ReportEvent", source.name)) return Fail(WinErr(code));
  if (SimRoot().empty()) return Fail(WinErr(kErrorInvalidHandle));
  const std::string path = LogPath();
  if (Status st = CheckInsideMachine(DirName(path)); !st) return st;
  if (auto st = MakeDirs(DirName(path)); !st) return Fail(FromErrno(EACCES));
  Json rec = Json::object();
  rec["time"] = Time::Now().RFC3339Millis();
  rec["source"] = source.name;
  rec["type"] = static_cast<int>(type);
  rec["id"] = id;
  rec["text"] = text;
  std::string line = CompactJSON(rec) + "\n";
  // Anyone may read the log, so the writers' lock is a file of its own
  // that others cannot open: a reader holding the log must not stall them.
  auto lock = FileLock::For(path);
  if (!lock) return Fail(lock.error());
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return Fail(FromErrno(errno));
  if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return Fail(FromErrno(errno));
  return Ok();
}

Result<std::vector<EventRecord>> ReadApplicationLog() {
  std::vector<EventRecord> out;
  auto text = ReadFile(LogPath());
  if (!text) {
    if (Is(text.error(), ErrNotExist)) return out;
    return Fail(WinErr(kErrorAccessDenied));
  }
  for (const std::string& line : Split(*text, "\n")) {
    if (line.empty()) continue;
    auto j = ParseJSON(line);
    if (!j || !j->is_object()) return Fail(WinErr(kErrorInvalidData));
    EventRecord r;
    r.time = j->value("time", "");
    r.source = j->value("source", "");
    r.type = static_cast<EventType>(j->value("type", 4));
    r.id = j->value("id", 0u);
    r.text = j->value("text", "");
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace brisel::platform
