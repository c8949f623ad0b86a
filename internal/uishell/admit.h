// Who may talk to the interface's loopback window shell. The shell listens
// on 127.0.0.1, where every local process and every page of every browser
// can reach it, so each request proves it comes from the shell's own page:
// the Host header is exactly the shell's address (a name that rebinds to
// 127.0.0.1 carries its own name), the Origin is the shell's own (a page of
// another site carries its origin), Sec-Fetch-Site, when the browser sends
// it, says same-origin, and a call carries the per-run token that only the
// shell's page was given. No answer carries CORS headers, so a foreign page
// cannot read one either.
// The token itself never leaves the program on a command line or in an
// address: the browser is handed a one-time launch code, which the page
// trades for the token once (LaunchCodes); a code seen in the process list
// is worthless once the page has used it, and the connection of another
// account is refused before any of this (shell.cpp).
// Thread safety: pure functions, except LaunchCodes (safe for concurrent
// use: one mutex).
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::uishell {

// Why a request was refused (kNone: admitted).
enum class Refusal { kNone, kHost, kOrigin, kFetchSite, kToken };

// The request's headers that matter; nullopt when absent.
struct Presented {
  std::string_view host;
  std::optional<std::string_view> origin, fetchSite, token;
};

// What the shell expects.
struct Expected {
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string token;   // 32 lower-case hex digits
};

// A page or file of the front-end: the Host must match; a browser's
// Sec-Fetch-Site may be same-origin or none (the address typed or opened).
Refusal AdmitFile(const Expected& want, const Presented& got);
// A call: Host, Origin (required), Sec-Fetch-Site same-origin when sent,
// and the token, compared in constant time.
Refusal AdmitCall(const Expected& want, const Presented& got);
// The trade of a launch code: as a call, but without the token (the code
// in its body stands for it).
Refusal AdmitLaunch(const Expected& want, const Presented& got);

// The launch codes handed out and not used yet. Each is good for one trade;
// only the newest few are kept, so an unused one does not live for ever.
class LaunchCodes {
 public:
  static constexpr size_t kKept = 8;
  // A fresh code of 128 random bits as 32 hex digits; empty when the
  // random source fails.
  std::string Issue();
  // True (and the code is spent) when `code` was issued and not used yet.
  bool Redeem(std::string_view code);

 private:
  std::mutex mu_;
  std::deque<std::string> codes_;
};

// A fresh token of 128 random bits as 32 hex digits; empty when the random
// source fails.
std::string NewToken();
// Compares two texts in time that depends only on their lengths.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace brisel::uishell
