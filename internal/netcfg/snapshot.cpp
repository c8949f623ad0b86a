#include "internal/netcfg/snapshot.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "internal/base/file.h"
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_file.h"
#include "internal/base/text.h"
#include "internal/guard/acl.h"
#include "internal/layout/layout.h"
#include "internal/platform/folders.h"

namespace brisel::netcfg {
namespace {

// A family as the file keeps it; "name_server" is the value as found: its
// text, or null where the machine had none.
Json familyJSON(const FamilyState& f) {
  Json j{{"mode", f.Mode}};
  if (!f.Servers.empty()) j["servers"] = f.Servers;
  if (f.Found) j["name_server"] = f.Found->Present ? Json(f.Found->Text) : Json(nullptr);
  return j;
}

FamilyState familyFrom(const Json& j) {
  FamilyState f;
  if (!j.is_object()) return f;
  f.Mode = j.value("mode", "");
  if (j.contains("servers") && j["servers"].is_array()) {
    for (const Json& s : j["servers"]) {
      if (s.is_string()) f.Servers.push_back(s.get<std::string>());
    }
  }
  if (auto ns = j.find("name_server"); ns != j.end()) {
    if (ns->is_null()) f.Found = NameServerText{};
    if (ns->is_string()) f.Found = NameServerText{true, ns->get<std::string>()};
  }
  return f;
}

Json toJSON(const Snapshot& s) {
  Json adapters = nullptr;
  for (const AdapterState& a : s.Adapters) {
    adapters.push_back(
        Json{{"guid", a.GUID}, {"name", a.Name}, {"v4", familyJSON(a.V4)}, {"v6", familyJSON(a.V6)}, {"index", a.Index}});
  }
  Json j{{"taken_at", TimeToJSON(s.TakenAt)}, {"applied_at", TimeToJSON(s.AppliedAt)}, {"adapters", adapters},
         {"version", s.Version}};
  if (s.PID != 0) j["pid"] = s.PID;
  j["applied"] = s.Applied;
  return j;
}

Result<Snapshot> fromJSON(const Json& j);

const RecordFile kRecord{.noun = "snapshot",
                         .missing = &ErrNoSnapshot,
                         .version = 1,
                         .maxBytes = 0,
                         .makingFolder = "creating snapshot directory",
                         .writing = "writing snapshot",
                         .changing = "the DNS snapshot"};

Result<Snapshot> fromJSON(const Json& j) {
  if (!j.is_object()) return Fail(Errorf("not a JSON object"));
  Snapshot s;
  auto time = [&](const char* key) -> Result<Time> {
    if (!j.contains(key)) return Time();
    return TimeFromJSON(j[key]);
  };
  auto taken = time("taken_at");
  if (!taken) return Fail(taken.error());
  auto applied = time("applied_at");
  if (!applied) return Fail(applied.error());
  s.TakenAt = *taken;
  s.AppliedAt = *applied;
  if (j.contains("adapters") && j["adapters"].is_array()) {
    for (const Json& a : j["adapters"]) {
      if (!a.is_object()) return Fail(Errorf("an adapter entry is not an object"));
      s.Adapters.push_back(AdapterState{a.value("guid", ""), a.value("name", ""), familyFrom(a.value("v4", Json())),
                                        familyFrom(a.value("v6", Json())), a.value("index", 0u)});
    }
  }
  s.Version = j.value("version", 0);
  s.PID = j.value("pid", int64_t{0});
  s.Applied = j.value("applied", false);
  return s;
}

std::string listText(const std::vector<std::string>& v) { return "[" + JoinStrings(v, " ") + "]"; }

}  // namespace

std::vector<std::string> FamilyState::Addrs() const {
  std::vector<std::string> out;
  for (const std::string& s : Servers) {
    if (auto a = parseAddr(s)) out.push_back(*a);
  }
  return out;
}

FamilyState familyState(const std::vector<std::string>& addrs) {
  FamilyState f{"dhcp", {}, std::nullopt};
  for (const std::string& a : addrs) {
    if (!isLoopback(a)) f.Servers.push_back(a);
  }
  if (!f.Servers.empty()) f.Mode = "static";
  return f;
}

Snapshot TakeSnapshot(const std::vector<Adapter>& adapters) {
  Snapshot s;
  s.TakenAt = Time::Now();
  s.PID = getpid();
  for (const Adapter& a : adapters) {
    AdapterState st{a.GUID, a.Name, familyState(a.StaticV4), familyState(a.StaticV6), a.Index};
    st.V4.Found = a.FoundV4;
    st.V6.Found = a.FoundV6;
    s.Adapters.push_back(std::move(st));
  }
  return s;
}

// An elevated engine later replays this record, so standard users must not
// be able to change it (see LoadTrustedSnapshot).
Status Snapshot::Save(const std::string& path) const {
  return SaveRecord(kRecord, path, toJSON(*this), guard::ProtectWhenElevated());
}

std::string Snapshot::Describe() const {
  std::string out = fmt::format("snapshot taken {} (applied={})", TakenAt.RFC3339Seconds(), Applied);
  for (const AdapterState& a : Adapters) {
    out += fmt::format("\n  {}: v4={}{} v6={}{}", a.Name, a.V4.Mode, listText(a.V4.Servers), a.V6.Mode,
                       listText(a.V6.Servers));
  }
  return out;
}

std::vector<std::string> Snapshot::PriorServers() const {
  std::vector<std::string> out;
  for (const AdapterState& a : Adapters) {
    for (const FamilyState* f : {&a.V4, &a.V6}) {
      if (f->Mode != "static") continue;
      for (const std::string& addr : f->Addrs()) {
        if (!isLoopback(addr) && std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(addr);
      }
    }
  }
  return out;
}

const AdapterState* Snapshot::ByGUID(const std::string& guid) const {
  for (const AdapterState& a : Adapters) {
    if (EqualFold(a.GUID, guid)) return &a;
  }
  return nullptr;
}

bool Snapshot::Merge(const std::vector<AdapterState>& other) {
  bool grew = false;
  for (const AdapterState& a : other) {
    if (ByGUID(a.GUID)) continue;
    Adapters.push_back(a);
    grew = true;
  }
  return grew;
}

Result<Snapshot> LoadSnapshot(const std::string& path) { return LoadRecord(kRecord, path, fromJSON); }

Result<FileLock> LockSnapshot(const std::string& path) { return LockRecord(kRecord, path); }

Result<Snapshot> LoadTrustedSnapshot(const std::string& path) {
  auto s = LoadSnapshot(path);
  if (!s || !IsElevated()) return s;
  auto report = guard::Inspect(path);
  if (!report) return Fail(Wrapf(report.error(), "checking who can change the DNS snapshot"));
  if (report->UsersCanWrite) {
    return Fail(Errorf(
        "the DNS snapshot {} can be changed without administrator rights, so it is not replayed with them: whoever "
        "wrote it could point this machine's DNS anywhere. Check the servers it names (brisel-svc -show-dns), then "
        "restore from a copy only administrators can change: brisel-svc -restore-dns -dns-snapshot <copy>",
        Quote(path)));
  }
  return s;
}

Status RemoveSnapshot(const std::string& path) {
  if (Status st = CheckWritablePath(DirName(path)); !st) return Fail(Wrapf(st.error(), "removing snapshot"));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(FromErrno("removing snapshot", errno));
  return Ok();
}

Status KeepAbsent(const std::string& path, const Snapshot& restored, const std::vector<AdapterState>& absent) {
  if (absent.empty()) return RemoveSnapshot(path);
  Snapshot kept = restored;
  kept.Adapters = absent;
  kept.Applied = true;
  if (Status st = kept.Save(path); !st) return Fail(Wrapf(st.error(), "keeping the DNS of adapters that are absent"));
  return Ok();
}

Result<std::string> DefaultSnapshotPath() {
  auto dir = platform::KnownFolderPath(platform::KnownFolder::kRoamingAppData, "Brisel");
  if (!dir) return Fail(Wrapf(dir.error(), "locating config dir"));
  return layout::PathIn(*dir, layout::File::kDNSSnapshot);
}

namespace {

// The value as found, while it still names the recorded servers (a record
// keeps no loopback server, so a text naming one is not given back).
std::optional<NameServerText> foundText(const FamilyState& s) {
  if (!s.Found) return std::nullopt;
  const FamilyState again = familyState(s.Found->Present ? parseAddrList(s.Found->Text) : std::vector<std::string>{});
  if (again.Mode != s.Mode || again.Servers != s.Servers) return std::nullopt;
  return s.Found;
}

// The value that gives the family back: as found (see foundText), else the
// servers joined by commas, or an empty text for DHCP, as netsh writes them.
NameServerText givenBackText(const FamilyState& s) {
  if (auto found = foundText(s)) return *found;
  return NameServerText{true, s.Mode == "static" ? JoinStrings(s.Addrs(), ",") : ""};
}

}  // namespace

Status RestoreFamily(const Context& ctx, const Family& f, const Adapter& a, const FamilyState& s) {
  std::vector<std::string> addrs = s.Addrs();
  Status st = s.Mode == "static" && !addrs.empty() ? SetServers(ctx, f, a, addrs) : ResetToDHCP(ctx, f, a);
  if (!st) return st;
  // netsh writes the servers in its own form; the person's text comes back
  // as it was.
  if (auto found = foundText(s)) return PutNameServer(f, a.GUID, *found);
  return Ok();
}

Status GiveBackAbsent(const AdapterState& a) {
  for (const Family& f : Families()) {
    if (Status st = PutNameServer(f, a.GUID, givenBackText(a.Of(f))); !st) return st;
  }
  return Ok();
}

}  // namespace brisel::netcfg
