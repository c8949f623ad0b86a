#include "internal/remoteaccess/remoteaccess.h"

#include <algorithm>

namespace brisel::remoteaccess {

const std::vector<Tool>& Tools() {
  static const std::vector<Tool> tools = {
      {"anydesk", "AnyDesk", {"AnyDesk.exe"}, {"anydesk.com"}},
      {"teamviewer",
       "TeamViewer",
       {"TeamViewer.exe", "TeamViewerQS.exe", "TeamViewerQS_x64.exe", "TeamViewer_Setup.exe",
        "TeamViewer_Setup_x64.exe", "TeamViewer_Service.exe"},
       {"teamviewer.com"}},
      {"ultraviewer",
       "UltraViewer",
       {"UltraViewer_Desktop.exe", "UltraViewer_Service.exe"},
       {"ultraviewer.net"}},
      {"screenconnect",
       "ScreenConnect",
       {"ScreenConnect.ClientService.exe", "ScreenConnect.WindowsClient.exe"},
       {"screenconnect.com"}},
      // Only the remote-assistance host: the rest of Microsoft's support
      // services must stay reachable.
      {"quickassist",
       "Quick Assist",
       {"QuickAssist.exe"},
       {"remoteassistance.support.services.microsoft.com"}},
      {"logmeinrescue", "LogMeIn Rescue", {}, {"logmeinrescue.com", "logmeinrescue.eu"}},
      {"splashtop",
       "Splashtop",
       {"SplashtopSOS.exe", "SRServer.exe", "SRManager.exe"},
       {"splashtop.com"}},
      {"rustdesk", "RustDesk", {"rustdesk.exe"}, {"rustdesk.com"}},
      {"supremo", "Supremo", {"Supremo.exe", "SupremoService.exe"}, {"supremocontrol.com"}},
      {"aeroadmin", "AeroAdmin", {"AeroAdmin.exe"}, {"aeroadmin.com"}},
      {"ammyy", "Ammyy Admin", {"AA_v3.exe"}, {"ammyy.com"}},
      // The assist host under each of Zoho's regional domains; the rest of
      // Zoho (mail, office) stays reachable.
      {"zohoassist",
       "Zoho Assist",
       {},
       {"assist.zoho.com", "assist.zoho.eu", "assist.zoho.in", "assist.zoho.com.au"}},
      {"chromeremotedesktop",
       "Chrome Remote Desktop",
       {"remoting_host.exe"},
       {"remotedesktop.google.com"}},
      {"dwservice", "DWService", {"dwagent.exe"}, {"dwservice.net"}},
      {"hoptodesk", "HopToDesk", {"HopToDesk.exe"}, {"hoptodesk.com"}},
      {"getscreen", "Getscreen.me", {"getscreen.exe"}, {"getscreen.me"}},
  };
  return tools;
}

std::pair<std::string, int> Rules(const std::vector<std::string>& allowed) {
  std::string text;
  int count = 0;
  for (const Tool& t : Tools()) {
    if (std::find(allowed.begin(), allowed.end(), t.ID) != allowed.end()) continue;
    for (const std::string& d : t.Domains) {
      text += "||";
      text += d;
      text += "^\n";
      ++count;
    }
  }
  return {std::move(text), count};
}

}  // namespace brisel::remoteaccess
