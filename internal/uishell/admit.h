// Who may talk to the interface's loopback window shell. The shell listens
// on 127.0.0.1, where every local process and every page of every browser
// can reach it, so each request proves it comes from the shell's own page:
// the Host header is exactly the shell's address (a name that rebinds to
// 127.0.0.1 carries its own name), the Origin is the shell's own (a page of
// another site carries its origin), Sec-Fetch-Site, when the browser sends
// it, says same-origin, and a call carries the per-run token that only the
// shell's page was given. No answer carries CORS headers, so a foreign page
// cannot read one either.
// Thread safety: pure functions.
#pragma once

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

// A fresh token of 128 random bits as 32 hex digits; empty when the random
// source fails.
std::string NewToken();
// Compares two texts in time that depends only on their lengths.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace brisel::uishell
