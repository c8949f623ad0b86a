// The system clipboard as the pasted-command guard uses it: a message-only
// window to own clipboard sessions (CreateWindowEx with HWND_MESSAGE), the
// sequence number (GetClipboardSequenceNumber), the program whose window owns
// the clipboard (GetClipboardOwner → process → QueryFullProcessImageName),
// and, inside an open session (OpenClipboard/CloseClipboard), reading and
// replacing its Unicode text (CF_UNICODETEXT). Texts cross this interface as
// UTF-8; the clipboard keeps UTF-16 units.
// In the simulation the clipboard is a record of the machine
// (<root>/desktop/clipboard.json); tests set it as a given program copied it
// and script failures by name: "CreateWindowEx", "OpenClipboard",
// "GlobalLock", "EmptyClipboard", "SetClipboardData" and "OpenProcess" (path
// "clipboard owner").
// Thread safety: safe for concurrent use, also across processes; as on
// Windows, a session belongs to the window (and thread) that opened it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"

namespace brisel::platform {

using WindowHandle = uint64_t;

// A message-only window of the calling thread.
[[nodiscard]] Result<WindowHandle> CreateMessageWindow();
void DestroyMessageWindow(WindowHandle window);

// Changes whenever the clipboard's content does.
uint32_t ClipboardSequenceNumber();

// The full image path of the program whose window owns the clipboard; empty
// when there is no owner or its process cannot be queried.
std::string ClipboardOwnerImage();

// Opens the clipboard for window; 5 while another program holds it open.
[[nodiscard]] Status OpenClipboard(WindowHandle window);
void CloseClipboard();

// In an open session: the Unicode text (up to its first zero unit), nullopt
// when the clipboard holds none.
[[nodiscard]] Result<std::optional<std::string>> ClipboardText();

// In an open session: empties the clipboard (EmptyClipboard), owned by this
// program from then on; a new sequence number follows.
[[nodiscard]] Status EmptyClipboard();
// In an open session: a block of memory with text as UTF-16 (GlobalAlloc,
// GlobalLock), then handed to the clipboard (SetClipboardData).
[[nodiscard]] Status SetClipboardText(const std::string& text);

namespace script {

struct ClipboardState {
  std::optional<std::string> text;  // none when the content is not text
  std::string owner;                // full image path; empty for none
  uint32_t sequence = 0;
  int opens = 0, closes = 0;        // sessions opened and closed so far
};

// The clipboard as `ownerImage` (a Windows path) leaves it after copying
// text (none: something that is not text, such as a picture).
[[nodiscard]] Status SetClipboard(const std::optional<std::string>& text, const std::string& ownerImage);
[[nodiscard]] Result<ClipboardState> Clipboard();
// The next `times` opens fail with 5, as while another program holds the
// clipboard open (times < 0: every open from now on).
[[nodiscard]] Status HoldClipboard(int times);

}  // namespace script
}  // namespace brisel::platform
