// The guard against pasted-command scams: a scam page copies a command onto
// the clipboard and tells the visitor to paste it into Run, a terminal or
// File Explorer. When a browser has just put text there that reads like such
// a command, the guard replaces it with a harmless warning line and shows a
// notice. Only a browser's clipboard content is ever read; the guard is off
// while the settings in force switch phishing.allow_pasted_commands on.
// Thread safety: a PasteGuard belongs to the one thread that made it (its
// clipboard window and sessions are tied to that thread); PastedCommand is
// a pure function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/clipboard/clipboard.h"
#include "internal/config/config.h"
#include "internal/uiapi/api.h"

namespace brisel::ui {

inline constexpr std::string_view kPasteWarning =
    "# Brisel stopped this: a website put a command here for you to run. Real websites never ask you to "
    "paste anything into Run, a terminal or File Explorer. Close that page.";
inline constexpr std::string_view kPasteNoticeTitle = "Brisel stopped a pasted-command scam";
inline constexpr std::string_view kPasteNoticeBody =
    "A website put a command on your clipboard and will have told you to press Windows+R, Ctrl+V and Enter, "
    "or to paste it into a terminal or File Explorer. That runs its program on this PC. Brisel has taken the "
    "command off the clipboard. Close that page.";

// The reason when the guard is on, ownerExe (a lower-case file name) is a
// browser and text is a dangerous command; nullopt otherwise.
std::optional<std::string> PastedCommand(std::string_view ownerExe, std::string_view text, bool guardOn);

// Shows a notice (the notice panel's Notify once it exists).
using NotifyFn = std::function<Status(const std::string& title, const std::string& body)>;
// The settings in force now.
using EnforcedFn = std::function<Result<config::Config>()>;

class PasteGuard {
 public:
  // Error: the clipboard's ("creating a window for the clipboard: ...").
  [[nodiscard]] static Result<PasteGuard> New(EnforcedFn enforced, NotifyFn notify);

  // Looks at the clipboard once: a change since the last look is examined
  // once, whatever comes of it; the guard's own write is not examined.
  void Look();

  // Looks every `every` until ctx ends, then closes the clipboard window.
  void Run(const Context& ctx, Duration every);

 private:
  PasteGuard(clipboard::Clipboard cb, EnforcedFn enforced, NotifyFn notify);
  // Takes the command off the clipboard and tells the person.
  void replace(const std::string& browser, const std::string& why);

  clipboard::Clipboard cb_;
  EnforcedFn enforced_;
  NotifyFn notify_;
  uint32_t seen_;  // the sequence number last looked at
};

// The guard's task on a thread of its own, polling every 250 ms with the
// settings in force read through api, until ctx ends. The caller joins the
// thread after cancelling ctx; api must outlive it.
std::thread StartPasteGuard(const Context& ctx, const uiapi::API& api, NotifyFn notify);

}  // namespace brisel::ui
