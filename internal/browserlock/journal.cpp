// browser-lock.json: the last 50 announced stops, oldest first, indented by
// two spaces without a final new line, a base::RecordFile replaced whole
// under its lock so the interface, which reads it while the engine writes,
// never sees half a list.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/base/record_file.h"
#include "internal/browserlock/sweeper.h"
#include "internal/layout/layout.h"

namespace brisel::browserlock {
namespace {

constexpr ErrorKind ErrNoJournal{"no browser-lock journal"};
constexpr ErrorKind ErrJournalDamaged{"the browser-lock journal is damaged"};

const RecordFile kRecord{.noun = "the browser-lock journal",
                         .missing = &ErrNoJournal,
                         .undecodable = &ErrJournalDamaged,
                         .maxBytes = size_t{1} << 20,
                         .makingFolder = "creating the journal directory",
                         .writing = "writing the browser-lock journal"};

}  // namespace

Json ToJSON(const Stopped& s) {
  Json j = Json::object();
  j["at"] = TimeToJSON(s.At);
  j["name"] = s.Name;
  j["exe"] = s.Exe;
  j["path"] = s.Path;
  j["why"] = s.Why;
  j["named"] = s.Named;
  return j;
}

Status FromJSON(const Json& j, Stopped* s) {
  if (!j.is_object()) return Fail(Error("a stopped browser must be an object"));
  auto at = TimeFromJSON(j.value("at", Json()));
  if (!at) return Fail(at.error());
  s->At = *at;
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  s->Name = text("name");
  s->Exe = text("exe");
  s->Path = text("path");
  s->Why = text("why");
  s->Named = j.value("named", false);
  return Ok();
}

std::string DefaultJournalPath(const std::string& file) { return layout::PathIn(DirName(file), layout::File::kBrowserLock); }

Result<std::vector<Stopped>> ReadJournal(const std::string& path) {
  auto j = ReadRecordJSON(kRecord, path);
  if (!j && Is(j.error(), ErrNoJournal)) return std::vector<Stopped>{};
  if (!j) return Fail(j.error());
  if (!j->is_array()) return Fail(RecordUndecodable(kRecord, path, Error("the browser-lock journal is not a list")));
  std::vector<Stopped> out;
  for (const Json& e : *j) {
    Stopped s;
    if (Status st = FromJSON(e, &s); !st) return Fail(RecordUndecodable(kRecord, path, st.error()));
    out.push_back(std::move(s));
  }
  return out;
}

Status Journal::Append(const std::vector<Stopped>& stops) {
  if (path_.empty() || stops.empty()) return Ok();
  std::lock_guard lock(mu_);
  auto held = LockRecord(kRecord, path_);
  if (!held) return Fail(held.error());
  auto earlier = ReadJournal(path_);
  // A damaged journal is kept aside for a person to look at, not written over.
  if (!earlier && Is(earlier.error(), ErrJournalDamaged)) {
    if (auto aside = MoveRecordAside(kRecord, path_); !aside) return Fail(aside.error());
  }
  std::vector<Stopped> all = earlier.value_or(std::vector<Stopped>{});
  all.insert(all.end(), stops.begin(), stops.end());
  if (all.size() > kJournalKeep) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kJournalKeep));
  Json j = Json::array();
  for (const Stopped& s : all) j.push_back(ToJSON(s));
  return SaveRecord(kRecord, path_, j, nullptr);
}

}  // namespace brisel::browserlock
