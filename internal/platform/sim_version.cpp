// The version resource table of the simulated machine.
#include "internal/platform/sim_version.h"

#include <climits>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/number.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_store.h"

namespace brisel::platform {
namespace {

const SimStore& Versions() {
  static const SimStore store("machine/versions.json");
  return store;
}

std::string KeyOf(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  return std::filesystem::path(path).lexically_normal().string();
}

Json VersionInfoToJson(const FileVersionInfo& v) {
  Json tr = Json::array();
  for (const VersionTranslation& t : v.translations) tr.push_back(fmt::format("{:04x}{:04x}", t.language, t.code_page));
  return Json{{"translations", tr},
              {"CompanyName", v.CompanyName},
              {"ProductName", v.ProductName},
              {"OriginalFilename", v.OriginalFilename},
              {"FileDescription", v.FileDescription}};
}

FileVersionInfo VersionInfoFromJson(const Json& j) {
  FileVersionInfo v;
  for (const std::string& t : j.value("translations", std::vector<std::string>{})) {
    if (t.size() != 8) continue;
    auto hex = [&](size_t at) { return ParseHex<uint16_t>(std::string_view(t).substr(at, 4)).value_or(0); };
    v.translations.push_back({hex(0), hex(4)});
  }
  v.CompanyName = j.value("CompanyName", "");
  v.ProductName = j.value("ProductName", "");
  v.OriginalFilename = j.value("OriginalFilename", "");
  v.FileDescription = j.value("FileDescription", "");
  return v;
}

}  // namespace

Result<std::optional<FileVersionInfo>> sim::ListedVersion(const std::string& native_path) {
  auto state = Versions().Load();
  if (!state) return Fail(state.error());
  auto files = state->find("files");
  if (files == state->end() || !files->is_object()) return std::optional<FileVersionInfo>();
  auto e = files->find(KeyOf(native_path));
  if (e == files->end()) return std::optional<FileVersionInfo>();
  return std::optional<FileVersionInfo>(VersionInfoFromJson(*e));
}

Status script::SetFileVersion(const std::string& native_path, const std::optional<FileVersionInfo>& info) {
  return Versions().Update([&](Json& state) -> Status {
    Json& files = state["files"];
    if (!files.is_object()) files = Json::object();
    if (info) {
      files[KeyOf(native_path)] = VersionInfoToJson(*info);
    } else {
      files.erase(KeyOf(native_path));
    }
    return Ok();
  });
}

}  // namespace brisel::platform
