// brisel-sim, scripting the simulated machine from a shell, for what a
// person's run needs and Windows fixes or a person does by hand:
//   brisel-sim dns-client-port PORT   the machine's DNS client asks PORT (53
//                                     on Windows), so the engine can be the
//                                     machine's resolver on a port this
//                                     account may bind
//   brisel-sim tray                   the running program's notification-area
//                                     icon: its hover text, then each menu
//                                     item a line by its text, marked when
//                                     disabled or checked
//   brisel-sim tray-click TEXT        chooses the menu item of that text, as
//                                     a click would; exit 1 when there is no
//                                     such item, it is disabled, or no
//                                     program shows an icon
// The machine is the one BRISEL_SIM_ROOT names, as for every program of the
// simulation.
// Thread safety: a single-threaded program.
#include <cstdio>
#include <string>
#include <vector>

#include "internal/base/number.h"
#include "internal/platform/script.h"
#include "internal/platform/tray_icon.h"

namespace {

constexpr char kUsage[] =
    "usage: brisel-sim dns-client-port PORT (1-65535)\n"
    "       brisel-sim tray\n"
    "       brisel-sim tray-click \"ITEM TEXT\"\n";

// How long the icon's program has to take a choice.
constexpr brisel::Duration kTakeChoice = brisel::Second * 5;

int fail(const std::string& message) {
  std::fprintf(stderr, "brisel-sim: %s\n", message.c_str());
  return 1;
}

int setDnsClientPort(const std::string& text) {
  const auto port = brisel::ParsePort(text);
  if (!port) {
    std::fprintf(stderr, "brisel-sim: %s is not a port\n%s", text.c_str(), kUsage);
    return 2;
  }
  if (auto st = brisel::platform::script::SetDnsClientPort(*port); !st)
    return fail(st.error().Message());
  return 0;
}

// The item's line: its text, then what a person sees of its state.
std::string itemLine(const brisel::platform::TrayItem& i) {
  std::string marks;
  if (i.checked) marks = "checked";
  if (!i.enabled) marks += marks.empty() ? "disabled" : ", disabled";
  return marks.empty() ? i.text : i.text + "  (" + marks + ")";
}

int showTray() {
  auto icon = brisel::platform::script::TrayShown();
  if (!icon) return fail(icon.error().Message());
  if (!*icon) return fail("no program shows an icon in the notification area");
  std::printf("tip: %s\n", (*icon)->tip.c_str());
  for (const auto& i : (*icon)->items)
    if (!i.separator) std::printf("%s\n", itemLine(i).c_str());
  return 0;
}

int clickTray(const std::string& text) {
  if (auto st = brisel::platform::script::ChooseTrayItem(text, kTakeChoice); !st) return fail(st.error().Message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "dns-client-port") return setDnsClientPort(args[1]);
  if (args.size() == 1 && args[0] == "tray") return showTray();
  if (args.size() == 2 && args[0] == "tray-click") return clickTray(args[1]);
  std::fputs(kUsage, stderr);
  return 2;
}
