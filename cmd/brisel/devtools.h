// The chromium app window's own controls on this build: the program starts
// chromium with its DevTools protocol on a pair of pipes (never a port, so
// no other program can drive it) and asks it, through them, to open the
// page's address (which is never on chromium's command line), and to
// minimise, restore or close the window the page is in.
// Thread safety: none; the owner (AppWindows) serialises the calls.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/base/json.h"

namespace brisel::ui {

// How long one question to chromium may take.
inline constexpr Duration kDevToolsWait = Second * 3;

class DevTools {
 public:
  DevTools() = default;
  // toBrowser: the pipe's end chromium reads (its fd 3); fromBrowser: the
  // end it writes (its fd 4).
  DevTools(UniqueFd toBrowser, UniqueFd fromBrowser) : to_(std::move(toBrowser)), from_(std::move(fromBrowser)) {}

  // Sets the state ("minimized", "normal") of every window that shows a
  // page; "normal" changes only a window that is minimised.
  [[nodiscard]] Status SetWindowState(std::string_view state);
  // Asks the browser to close its windows and end.
  [[nodiscard]] Status CloseBrowser();
  // Sends the window's page to url as an address typed in would be (the
  // browser's own navigation, so the page's server sees no other site
  // asking for it). Each question waits at most `wait`: a browser still
  // starting fails with "the window shows no page yet" or does not answer,
  // and is asked again by the caller.
  [[nodiscard]] Status Navigate(std::string_view url, Duration wait);

 private:
  // One command, of the browser or of an attached page's session, and its
  // result; events and late answers that come before it are passed over.
  Result<Json> call(std::string_view method, const Json& params, std::string_view session = {},
                    Duration wait = kDevToolsWait);
  UniqueFd to_, from_;
  int next_ = 1;
  std::string buffered_;
};

}  // namespace brisel::ui
