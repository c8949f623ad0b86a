// The simulated clipboard: <root>/desktop/clipboard.json, a SimStore holding
// {"text" (absent when the content is not text), "owner", "sequence",
// "opens", "closes"}.
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/platform/clipboard.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_store.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {
namespace {

SimStore& clipboardStore() {
  static SimStore s("desktop/clipboard.json");
  return s;
}

Status failed(const char* op, const std::string& path = "") {
  if (uint32_t code = script::TakeFailure(op, path)) return Fail(WinErr(code));
  return Ok();
}

// This program as the owner of what it puts on the clipboard.
std::string selfImage() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
  std::string name = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "brisel";
  name = name.substr(name.rfind('/') + 1);
  return "C:\\Program Files\\Brisel\\" + name + ".exe";
}

Status change(const std::function<void(Json&)>& fn) {
  return clipboardStore().Update([&](Json& j) {
    fn(j);
    return Ok();
  });
}

void setContent(Json& j, const std::optional<std::string>& text, const std::string& owner) {
  if (text) {
    j["text"] = *text;
  } else {
    j.erase("text");
  }
  j["owner"] = owner;
  j["sequence"] = j.value("sequence", 0u) + 1;
}

}  // namespace

Result<WindowHandle> CreateMessageWindow() {
  static std::atomic<WindowHandle> next{0x10010};
  if (Status st = failed("CreateWindowEx"); !st) return Fail(st.error());
  return next.fetch_add(2);
}

void DestroyMessageWindow(WindowHandle) {}

uint32_t ClipboardSequenceNumber() {
  auto j = clipboardStore().Load();
  return j ? j->value("sequence", 0u) : 0;
}

std::string ClipboardOwnerImage() {
  if (!failed("OpenProcess", "clipboard owner")) return "";
  auto j = clipboardStore().Load();
  return j ? j->value("owner", "") : "";
}

Status OpenClipboard(WindowHandle) {
  if (Status st = failed("OpenClipboard"); !st) return st;
  return change([](Json& j) { j["opens"] = j.value("opens", 0) + 1; });
}

void CloseClipboard() {
  (void)change([](Json& j) { j["closes"] = j.value("closes", 0) + 1; });
}

Result<std::optional<std::string>> ClipboardText() {
  auto j = clipboardStore().Load();
  if (!j) return Fail(j.error());
  if (!j->contains("text")) return std::optional<std::string>();
  if (Status st = failed("GlobalLock"); !st) return Fail(st.error());
  std::string text = (*j)["text"].get<std::string>();
  return std::optional<std::string>(text.substr(0, text.find('\0')));
}

Status EmptyClipboard() {
  if (Status st = failed("EmptyClipboard"); !st) return st;
  return change([&](Json& j) { setContent(j, std::nullopt, selfImage()); });
}

Status SetClipboardText(const std::string& text) {
  if (Status st = failed("GlobalLock"); !st) return st;
  if (Status st = failed("SetClipboardData"); !st) return st;
  return change([&](Json& j) { j["text"] = text; });
}

namespace script {

Status SetClipboard(const std::optional<std::string>& text, const std::string& ownerImage) {
  return change([&](Json& j) { setContent(j, text, ownerImage); });
}

Result<ClipboardState> Clipboard() {
  auto j = clipboardStore().Load();
  if (!j) return Fail(j.error());
  ClipboardState s;
  if (j->contains("text")) s.text = (*j)["text"].get<std::string>();
  s.owner = j->value("owner", "");
  s.sequence = j->value("sequence", 0u);
  s.opens = j->value("opens", 0);
  s.closes = j->value("closes", 0);
  return s;
}

Status HoldClipboard(int times) { return FailWith("OpenClipboard", kErrorAccessDenied, "", times); }

}  // namespace script
}  // namespace brisel::platform
