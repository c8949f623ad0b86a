// The notification-area icon of this process and its menu: the icon and its
// hover text (Shell_NotifyIcon NIM_ADD, NIM_MODIFY, NIM_DELETE), the popup
// menu (InsertMenuItem: a text with its state, MFS_DISABLED and MFS_CHECKED,
// or MFT_SEPARATOR) and the person's choice of one of its items (the
// WM_COMMAND that TrackPopupMenu sends the icon's window). In the simulation
// the icon is a record of the machine (<root>/desktop/tray.json): the
// process that shows it, its hover text and its menu as shown; a choice is
// queued there by script::ChooseTrayItem (`brisel-sim tray-click`) and
// taken by that process, which looks for one every 100 ms.
// Thread safety: safe for concurrent use, also across processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::platform {

// One entry of the menu as shown: a text with its hover text and state, or a
// separator.
struct TrayItem {
  std::string text, tip;
  bool enabled = true, checked = false, separator = false;
  friend bool operator==(const TrayItem&, const TrayItem&) = default;
};

// A separator between items.
inline TrayItem TraySeparator() {
  TrayItem i;
  i.separator = true;
  return i;
}

// The icon: its hover text and its menu, top to bottom.
struct TrayIcon {
  std::string tip;
  std::vector<TrayItem> items;
  friend bool operator==(const TrayIcon&, const TrayIcon&) = default;
};

// Adds this process's icon, or replaces its hover text and menu.
[[nodiscard]] Status ShowTrayIcon(const TrayIcon& icon);
// Removes this process's icon; nothing when it shows none.
[[nodiscard]] Status RemoveTrayIcon();
// Waits until the person chooses an item of this process's icon's menu, or
// until ctx ends: the chosen item's text, or nullopt once ctx has ended.
[[nodiscard]] Result<std::optional<std::string>> WaitTrayChoice(const Context& ctx);

}  // namespace brisel::platform

namespace brisel::platform::script {

// The icon a running process shows; nullopt when none does (none was shown,
// it was removed, or the process that showed it has ended).
[[nodiscard]] Result<std::optional<TrayIcon>> TrayShown();
// Chooses the menu item of exactly that text as a person would, and waits
// up to `wait` for the icon's process to take the choice. Errors: "no
// program shows an icon in the notification area", "the tray's menu has no
// item {:?}", "{:?} is disabled in the tray's menu", "the tray's program
// did not take the choice within {}" (the choice is then withdrawn).
[[nodiscard]] Status ChooseTrayItem(const std::string& text, Duration wait);

}  // namespace brisel::platform::script
