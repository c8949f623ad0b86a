// The Windows event log: a program opens an event source by name
// (RegisterEventSource), reports events to it (ReportEvent: type, id, text)
// and closes it. Sources are registered by their registry keys under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>, which the
// caller writes itself. In the simulation the Application log is a file of
// records under the machine root that any process appends to.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace brisel::platform {

// Event types (winnt.h values).
enum class EventType : uint16_t { kError = 1, kWarning = 2, kInformation = 4 };

// The registry key of a source of a log, below HKEY_LOCAL_MACHINE: for the
// source Brisel, SYSTEM\CurrentControlSet\Services\EventLog\Application\Brisel.
std::string EventSourceKey(const std::string& log, const std::string& source);

// An open source: the name events are written under.
struct EventSource {
  std::string name;
};

// Opens a source on the local machine. As on Windows an unregistered source
// opens too (its events land in the Application log).
[[nodiscard]] Result<EventSource> RegisterEventSource(const std::string& source);
// Appends one event.
[[nodiscard]] Status ReportEvent(const EventSource& source, EventType type, uint32_t id, const std::string& text);

// One record of the log as a reader sees it.
struct EventRecord {
  std::string time;  // RFC 3339
  std::string source;
  EventType type = EventType::kInformation;
  uint32_t id = 0;
  std::string text;
};
// Every record of the Application log, oldest first.
[[nodiscard]] Result<std::vector<EventRecord>> ReadApplicationLog();

}  // namespace brisel::platform
