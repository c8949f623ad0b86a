#include "cmd/brisel/pasteguard.h"

#include <chrono>

#include "internal/base/log.h"
#include "internal/browserlock/browserlock.h"
#include "internal/pastecheck/pastecheck.h"
#include "internal/platform/clipboard.h"

namespace brisel::ui {

using namespace std::chrono_literals;

namespace {

bool isBrowser(std::string_view exe) { return browsertable::Classify(exe) != browsertable::Class::NotListed; }

}  // namespace

std::optional<std::string> PastedCommand(std::string_view ownerExe, std::string_view text, bool guardOn) {
  if (!guardOn || !isBrowser(ownerExe)) return std::nullopt;
  return pastecheck::Command(text);
}

Result<PasteGuard> PasteGuard::New(EnforcedFn enforced, NotifyFn notify) {
  auto cb = clipboard::Clipboard::New();
  if (!cb) return Fail(cb.error());
  return PasteGuard(std::move(*cb), std::move(enforced), std::move(notify));
}

PasteGuard::PasteGuard(clipboard::Clipboard cb, EnforcedFn enforced, NotifyFn notify)
    : cb_(std::move(cb)),
      enforced_(std::move(enforced)),
      notify_(std::move(notify)),
      seen_(platform::ClipboardSequenceNumber()) {}

void PasteGuard::Look() {
  const uint32_t now = platform::ClipboardSequenceNumber();
  if (now == seen_) return;
  seen_ = now;
  const std::string owner = clipboard::OwnerExe();
  log::Debug("the clipboard changed", {{"owner", owner}});
  if (!isBrowser(owner)) return;  // other programs' contents are never read
  auto cfg = enforced_();
  if (!cfg) return;
  auto text = cb_.Text();
  if (!text || !*text) return;
  auto why = PastedCommand(owner, **text, !cfg->FakeSite.AllowPastedCommands);
  if (why) replace(owner, *why);
}

void PasteGuard::replace(const std::string& browser, const std::string& why) {
  if (Status st = cb_.SetText(std::string(kPasteWarning)); !st) {
    log::Error("a website put a command on the clipboard and it could not be taken off",
               {{"browser", browser}, {"why", why}, {"err", st.error()}});
    return;
  }
  seen_ = platform::ClipboardSequenceNumber();
  log::Warn("took a command a website put on the clipboard off it", {{"browser", browser}, {"why", why}});
  if (Status st = notify_(std::string(kPasteNoticeTitle), std::string(kPasteNoticeBody)); !st)
    log::Debug("could not show the pasted-command notice", {{"err", st.error()}});
}

void PasteGuard::Run(const Context& ctx, Duration every) {
  while (ctx.Wait(every)) Look();
  cb_.Close();
}

std::thread StartPasteGuard(const Context& ctx, const uiapi::API& api, NotifyFn notify) {
  return std::thread([ctx, &api, notify = std::move(notify)] {
    auto guard = PasteGuard::New([&api] { return api.Enforced(); }, notify);
    if (!guard) {
      log::Error("could not watch the clipboard for pasted-command scams", {{"err", guard.error()}});
      return;
    }
    log::Debug("watching the clipboard for pasted-command scams");
    guard->Run(ctx, 250ms);
  });
}

}  // namespace brisel::ui
