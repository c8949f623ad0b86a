#include "internal/pathrules/pathrules.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/pathrules/winpath.h"

namespace brisel::pathrules {
namespace {

// Inside a profile root: folders that may not be blocked themselves...
constexpr std::array<std::string_view, 4> kProfileExact = {
    "AppData", "AppData\\Local", "AppData\\LocalLow", "AppData\\Roaming"};
// ...and trees that may not be blocked at all.
constexpr std::array<std::string_view, 3> kProfileTrees = {
    "AppData\\Local\\Microsoft", "AppData\\Roaming\\Microsoft", "AppData\\Local\\Packages"};

Status readText(const Json& j, std::string_view key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(Errorf("{}: want a string, not {}", key, it->type_name()));
  *out = it->get<std::string>();
  return Ok();
}

std::string env(const Machine& m, std::string_view name) {
  return m.Getenv ? m.Getenv(name) : std::string();
}

std::string usersFolder(const Machine& m) {
  std::string drive = env(m, "SystemDrive");
  if (drive.empty()) return "";
  return Normalize(drive + "\\Users");
}

void addNormalized(std::vector<std::string>* out, std::string_view dir) {
  if (dir.empty()) return;
  std::string n = Normalize(dir);
  if (!n.empty()) out->push_back(std::move(n));
}

Error refused(std::string_view path, std::string reason) {
  return ErrRefused{std::string(path), std::move(reason)}.ToError();
}

}  // namespace

std::string Rule::Who() const { return Audience.empty() ? std::string(kAudienceUsers) : Audience; }

std::string Rule::Name() const { return Label.empty() ? Path : Label; }

Json ToJSON(const Rule& r) {
  Json j = Json::object();
  j["path"] = r.Path;
  if (!r.Audience.empty()) j["audience"] = r.Audience;
  if (!r.Label.empty()) j["label"] = r.Label;
  return j;
}

Status FromJSON(const Json& j, Rule* r) {
  if (!j.is_object()) return Fail(Errorf("want an object, not {}", j.type_name()));
  if (auto s = readText(j, "path", &r->Path); !s) return s;
  if (auto s = readText(j, "audience", &r->Audience); !s) return s;
  return readText(j, "label", &r->Label);
}

std::string Normalize(std::string_view path) {
  std::string_view s = path;
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  s = TrimSpace(s);
  if (s.empty()) return "";
  std::string p(s);
  std::replace(p.begin(), p.end(), '/', '\\');
  if (p.size() == 2 && p[1] == ':') p.push_back('\\');
  return cleanPath(p);
}

bool eq(std::string_view a, std::string_view b) {
  if (b.empty()) return false;
  return equalFold(Normalize(a), Normalize(b));
}

bool within(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  if (eq(path, folder)) return true;
  std::string p = lowerUnicode(Normalize(path));
  std::string f = lowerUnicode(Normalize(folder));
  if (f.empty()) return false;
  if (f.back() != '\\') f.push_back('\\');
  return HasPrefix(p, f);
}

bool isRoot(std::string_view path) {
  return path.size() == 3 && path[1] == ':' && path[2] == '\\';
}

bool isAbs(std::string_view path) {
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
      (path[1] == '\\' || path[1] == '/')) {
    return true;
  }
  const std::size_t vol = volumeLen(path);
  if (vol == 0 || vol >= path.size()) return false;
  return path[vol] == '\\' || path[vol] == '/';
}

std::string ErrRefused::Message() const {
  return fmt::format("refusing to block {}: {}", Quote(Path), Reason);
}

Error ErrRefused::ToError() const { return Error(KindRefused, Message()).WithDetail(*this); }

std::vector<std::string> refusedPrefixes(const Machine& m) {
  std::vector<std::string> out;
  addNormalized(&out, env(m, "SystemRoot"));
  addNormalized(&out, env(m, "windir"));
  addNormalized(&out, m.ProgramDir);
  if (std::string data = env(m, "ProgramData"); !data.empty()) {
    addNormalized(&out, joinPath(data, "Brisel"));
  }
  return out;
}

std::vector<std::string> refusedExact(const Machine& m) {
  std::vector<std::string> out;
  for (std::string_view name : {"ProgramFiles", "ProgramW6432", "CommonProgramFiles",
                                "ProgramData", "USERPROFILE", "PUBLIC"}) {
    addNormalized(&out, env(m, name));
  }
  if (std::string pf = env(m, "ProgramFiles"); !pf.empty()) addNormalized(&out, pf + " (x86)");
  addNormalized(&out, usersFolder(m));
  return out;
}

bool isProfileRoot(std::string_view path, const Machine& m) {
  const std::string users = usersFolder(m);
  if (users.empty()) return false;
  const std::string p = Normalize(path);
  return !eq(p, users) && eq(dirPath(p), users);
}

std::string refusedProfileSubdir(std::string_view path, const Machine& m) {
  const std::string users = usersFolder(m);
  const std::string p = Normalize(path);
  if (users.empty() || !within(p, users)) return "";
  std::string root;
  for (std::string cur = p;;) {
    if (isProfileRoot(cur, m)) {
      root = cur;
      break;
    }
    std::string parent = dirPath(cur);
    if (parent == cur) return "";
    cur = std::move(parent);
  }
  for (std::string_view sub : kProfileExact) {
    std::string dir = joinPath(root, sub);
    if (eq(p, dir)) return dir;
  }
  for (std::string_view sub : kProfileTrees) {
    std::string dir = joinPath(root, sub);
    if (within(p, dir)) return dir;
  }
  return "";
}

std::vector<std::string> RefusedDirs(const Machine& m) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  auto add = [&](const std::vector<std::string>& dirs) {
    for (const std::string& d : dirs) {
      std::string key = lowerUnicode(d);
      if (d.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      out.push_back(d);
    }
  };
  add(refusedPrefixes(m));
  add(refusedExact(m));
  return out;
}

Status Check(std::string_view path, const Machine& m) {
  const std::string p = Normalize(path);
  if (p.empty()) return Fail(Error("no path given"));
  if (!m.Unavailable.empty()) {
    return Fail(Errorf("cannot tell which folders may never be blocked, so nothing is: {}", m.Unavailable));
  }
  if (!isAbs(p)) return Fail(refused(path, "it is not a full path"));
  if (isRoot(p)) {
    return Fail(refused(path,
                        "it is a drive root, and denying a whole drive is indistinguishable from "
                        "breaking the machine"));
  }
  for (const std::string& tree : refusedPrefixes(m)) {
    if (within(p, tree)) return Fail(refused(path, fmt::format("it is inside {}", tree)));
  }
  for (const std::string& dir : refusedExact(m)) {
    if (eq(p, dir)) {
      return Fail(refused(
          path, fmt::format("{} itself is needed; block a folder inside it instead", dir)));
    }
  }
  if (isProfileRoot(p, m)) {
    return Fail(refused(path,
                        "it is a whole user profile, which holds that account's desktop, "
                        "documents and application data; block a folder inside it instead"));
  }
  if (std::string sub = refusedProfileSubdir(p, m); !sub.empty()) {
    return Fail(refused(
        path, fmt::format("{} holds that account's own settings and Windows' per-account "
                          "state, so denying it stops the account working at all; block a "
                          "folder inside it instead",
                          sub)));
  }
  if (!m.Exists || !m.Exists(p)) {
    return Fail(refused(path,
                        "it does not exist, so there is no access list to record before "
                        "changing it"));
  }
  if (m.Unchangeable) {
    if (std::string why = m.Unchangeable(p); !why.empty()) return Fail(refused(path, why));
  }
  return Ok();
}

}  // namespace brisel::pathrules
