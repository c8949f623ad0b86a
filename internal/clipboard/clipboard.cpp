#include "internal/clipboard/clipboard.h"

#include <chrono>
#include <thread>

#include "internal/base/text.h"

namespace brisel::clipboard {

using namespace std::chrono_literals;

Result<Clipboard> Clipboard::New() {
  auto hwnd = platform::CreateMessageWindow();
  if (!hwnd) return Fail(Error::Wrap("creating a window for the clipboard", hwnd.error()));
  return Clipboard(*hwnd);
}

void Clipboard::Close() {
  if (hwnd_ != 0) platform::DestroyMessageWindow(std::exchange(hwnd_, 0));
}

// Another program may hold the clipboard for a moment: 10 tries give it
// about 200 ms to let go.
Status Clipboard::open() {
  Status st;
  for (int i = 0; i < 10; i++) {
    st = platform::OpenClipboard(hwnd_);
    if (st) return Ok();
    std::this_thread::sleep_for(20ms);
  }
  return Fail(Error::Wrap("opening the clipboard", st.error()));
}

Result<std::optional<std::string>> Clipboard::Text() {
  if (Status st = open(); !st) return Fail(st.error());
  auto text = platform::ClipboardText();
  platform::CloseClipboard();
  if (!text) return Fail(Error("reading the clipboard: it would not lock"));
  if (*text) **text = std::string(FirstUnits(**text, kMaxUnits));
  return text;
}

Status Clipboard::SetText(const std::string& text) {
  if (text.find('\0') != std::string::npos) return Fail(Error("the text holds a zero character"));
  if (Status st = open(); !st) return st;
  Status st = platform::EmptyClipboard();
  if (!st) {
    st = Fail(Error::Wrap("emptying the clipboard", st.error()));
  } else if (st = platform::SetClipboardText(text); !st) {
    st = Fail(Error::Wrap("setting the clipboard", st.error()));
  }
  platform::CloseClipboard();
  return st;
}

std::string OwnerExe() {
  std::string image = platform::ClipboardOwnerImage();
  size_t slash = image.find_last_of("\\/");
  return ToLower(slash == std::string::npos ? image : image.substr(slash + 1));
}

std::string_view FirstUnits(std::string_view text, size_t maxUnits) {
  size_t units = 0;
  for (size_t i = 0; i < text.size(); i++) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte
    units += b >= 0xF0 ? 2 : 1;        // beyond the basic plane: a surrogate pair
    if (units > maxUnits) return text.substr(0, i);
  }
  return text;
}

}  // namespace brisel::clipboard
