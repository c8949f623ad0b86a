// browser-lock.json: the last 50 announced stops, oldest first, indented by
// two spaces without a final new line, replaced whole so the interface,
// which reads it while the engine writes, never sees half a list.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/file.h"
#include "internal/browserlock/sweeper.h"

namespace brisel::browserlock {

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

std::string DefaultJournalPath(const std::string& file) { return JoinPath(DirName(file), "browser-lock.json"); }

Result<std::vector<Stopped>> ReadJournal(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) {
    if (!FileExists(path)) return std::vector<Stopped>{};
    return Fail(text.error());
  }
  auto j = ParseJSON(*text);
  if (!j) return Fail(j.error());
  if (!j->is_array()) return Fail(Error("the browser-lock journal is not a list"));
  std::vector<Stopped> out;
  for (const Json& e : *j) {
    Stopped s;
    if (Status st = FromJSON(e, &s); !st) return Fail(st.error());
    out.push_back(std::move(s));
  }
  return out;
}

Status Journal::Append(const std::vector<Stopped>& stops) {
  if (path_.empty() || stops.empty()) return Ok();
  std::lock_guard lock(mu_);
  std::vector<Stopped> all = ReadJournal(path_).value_or(std::vector<Stopped>{});
  all.insert(all.end(), stops.begin(), stops.end());
  if (all.size() > kJournalKeep) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kJournalKeep));
  Json j = Json::array();
  for (const Stopped& s : all) j.push_back(ToJSON(s));
  if (Status st = MakeDirs(DirName(path_)); !st) return Fail(Wrapf(st.error(), "creating the journal directory"));
  if (Status st = WriteFileAtomic(path_, j.dump(2)); !st) {
    return Fail(Wrapf(st.error(), "writing the browser-lock journal"));
  }
  return Ok();
}

}  // namespace brisel::browserlock
