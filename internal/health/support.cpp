// The support report: the title and note, the machine, the health checks,
// the settings in counts and switches, and the log sections; and the file
// on the Desktop.
#include "internal/health/support.h"

#include <fmt/format.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/health/health.h"
#include "internal/layout/layout.h"
#include "internal/platform/folders.h"
#include "internal/platform/registry.h"
#include "internal/platform/token.h"

namespace brisel::health {
namespace {

constexpr const char* kNote[] = {
    "This report holds no passwords and no browsing history: lists of blocked sites, programs and folders",
    "are counted, not copied, and the names of sites are replaced by (removed) in the log lines below.",
    "The health checks and the end of Brisel's logs can still name a folder or a program on this computer,",
    "so please read it through before you send it to support@brisel.app.",
};
constexpr char kBom[] = "\xEF\xBB\xBF";

// "2026-03-14 09:15:02 +01:00".
std::string writtenAt(Time t) {
  const CivilTime c = t.LocalCivil();
  const int off = c.offset_seconds / 60;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second, off < 0 ? '-' : '+', std::abs(off) / 60, std::abs(off) % 60);
}

void writeMachine(std::string* out, Time written, std::string_view version) {
  const uiapi::ServiceInfo s = uiapi::API::GetService();
  reportLine(out, "Written      " + writtenAt(written));
  reportLine(out, fmt::format("Brisel       {}", version));
  reportLine(out, "Windows      " + windowsVersion());
  reportLine(out, "Architecture amd64");
  reportLine(out, fmt::format("Elevated     {}", platform::IsElevated()));
  reportLine(out, fmt::format("Service      {} (installed {}, start {})", s.State, s.Installed, s.StartType));
}

void writeHealth(std::string* out, const Health& h) {
  reportLine(out, "Health: " + h.Summary);
  for (const HealthItem& i : h.Items) {
    reportLine(out, fmt::format("  [{}] {}: {}{}", i.State, i.Name, i.Detail, i.Fix.empty() ? "" : " - " + i.Fix),
               i.Names);
  }
}

}  // namespace

std::string windowsVersion() {
  auto key = platform::OpenKey(platform::RegRoot::kLocalMachine, R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)",
                               platform::key_access::kRead);
  if (!key) return "unknown";
  auto text = [&](std::string_view name) { return std::string(TrimSpace(key->GetString(name).value_or(""))); };
  // What the registry does not say is left out, never printed as a blank
  // or a lone ".0".
  std::string out = text("ProductName");
  if (const std::string v = text("DisplayVersion"); !v.empty()) out += (out.empty() ? "" : " ") + v;
  if (const std::string build = text("CurrentBuild"); !build.empty()) {
    out += fmt::format("{}(build {}.{})", out.empty() ? "" : " ", build, key->GetDword("UBR").value_or(0));
  }
  return out.empty() ? "unknown (the registry does not name the Windows release)" : out;
}

std::string supportReport(const uiapi::API& api, const Context& ctx, const SupportOptions& o, Time written) {
  std::string out;
  crlfLine(&out, "Brisel support report");
  crlfLine(&out, "");
  for (const char* l : kNote) crlfLine(&out, l);
  crlfLine(&out, "");
  writeMachine(&out, written, o.Version);
  crlfLine(&out, "");
  writeHealth(&out, GetHealth(api, ctx));
  crlfLine(&out, "");
  if (auto c = api.Settings()) {
    writeSettingsSummary(&out, *c);
  } else {
    reportLine(&out, fmt::format("Settings could not be read: {}", c.error()));
  }
  const std::string engineDir = DirName(api.SettingsPath());
  writeTail(&out, "Service log", layout::PathIn(engineDir, layout::File::kServiceLog), 250);
  writeTail(&out, "Service crashes", layout::PathIn(engineDir, layout::File::kCrashLog), 80);
  if (o.UserDataDir) {
    writeTail(&out, "Window log", layout::PathIn(*o.UserDataDir, layout::File::kWindowLog), 120);
    writeTail(&out, "Window crashes", layout::PathIn(*o.UserDataDir, layout::File::kCrashLog), 80);
  }
  return out;
}

Result<std::string> SupportReport(const uiapi::API& api, const Context& ctx, const SupportOptions& o) {
  const Time now = api.now();
  const std::string text = supportReport(api, ctx, o, now);
  auto desktop = platform::KnownFolderPath(platform::KnownFolder::kDesktop);
  if (!desktop) return Fail(Wrapf(desktop.error(), "finding the desktop"));
  const CivilTime c = now.LocalCivil();
  const std::string path = JoinPath(
      *desktop, fmt::format("Brisel support report {:04}-{:02}-{:02} {:02}{:02}.txt", c.year, c.month, c.day, c.hour,
                            c.minute));
  if (Status st = WriteFileAtomic(path, kBom + text, {.mode = 0644}); !st) {
    return Fail(Wrapf(st.error(), "writing the report"));
  }
  return path;
}

}  // namespace brisel::health
