// The clipboard's Unicode text and the program that put it there, for the
// pasted-command guard. A Clipboard owns a message-only window that opens
// every clipboard session; each session is closed before a call returns.
// Thread safety: a Clipboard belongs to the thread that made it (the system
// ties the window and its sessions to that thread); OwnerExe is safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/platform/clipboard.h"

namespace brisel::clipboard {

// The most UTF-16 units read from the clipboard.
inline constexpr size_t kMaxUnits = 65536;

class Clipboard {
 public:
  // Error: "creating a window for the clipboard: %w".
  [[nodiscard]] static Result<Clipboard> New();
  Clipboard(Clipboard&& o) noexcept : hwnd_(std::exchange(o.hwnd_, 0)) {}
  Clipboard& operator=(Clipboard&&) = delete;
  ~Clipboard() { Close(); }

  // Destroys the window once; later calls do nothing.
  void Close();

  // The text (at most kMaxUnits UTF-16 units), nullopt when the clipboard
  // holds none. Errors: "opening the clipboard: %w" (after 10 tries, 20 ms
  // apart), "reading the clipboard: it would not lock".
  [[nodiscard]] Result<std::optional<std::string>> Text();

  // Makes text the clipboard's only content. Errors: "the text holds a zero
  // character", the opening error, "emptying the clipboard: %w",
  // "setting the clipboard: %w".
  [[nodiscard]] Status SetText(const std::string& text);

 private:
  explicit Clipboard(platform::WindowHandle hwnd) : hwnd_(hwnd) {}
  [[nodiscard]] Status open();

  platform::WindowHandle hwnd_;
};

// The lower-case file name of the program owning the clipboard now
// ("chrome.exe"); empty when there is none or it cannot be named.
std::string OwnerExe();

// The longest start of text that fits in maxUnits UTF-16 units.
std::string_view FirstUnits(std::string_view text, size_t maxUnits);

}  // namespace brisel::clipboard
