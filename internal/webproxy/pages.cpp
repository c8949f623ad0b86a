// The answers the filter writes itself: plain error answers, the block page
// and the certificate-error hold page.
#include <fmt/format.h>

#include <boost/beast/http/status.hpp>

#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {

std::string AnswerHead(int status, const std::vector<std::pair<std::string, std::string>>& headers, size_t length,
                       bool close) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status,
                                std::string_view(http::obsolete_reason(static_cast<http::status>(status))));
  for (const auto& [k, v] : headers) out += fmt::format("{}: {}\r\n", k, v);
  out += fmt::format("Content-Length: {}\r\n", length);
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

std::string Answer(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                   std::string_view body, bool close) {
  return AnswerHead(status, headers, body.size(), close).append(body);
}

std::string PlainAnswer(int status, std::string_view message, bool close) {
  return Answer(status,
                {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                std::string(message) + "\n", close);
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string BlockPage(std::string_view host, std::string_view rule) {
  return fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Blocked by Brisel</title>"
      "<style>body{{font:15px system-ui,sans-serif;color:#333;max-width:40em;margin:4em auto;padding:0 1em}}"
      ".r{{color:#888;font-size:13px}}</style></head><body><h1>Brisel blocked this page</h1>"
      "<p>{} is on the advertising list Brisel uses.</p><p class=\"r\">Rule: <code>{}</code></p></body></html>\n",
      HTMLEscape(host), HTMLEscape(rule));
}

namespace {
constexpr std::string_view kHoldPage = R"page(<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Brisel held this page back</title>
<style>
body{font:15px system-ui,sans-serif;max-width:40em;margin:3em auto;padding:0 1em;background:#fff;color:#222}
code{background:#f2f2f2;padding:.1em .3em}.small{font-size:13px;color:#666}a{margin-right:1.5em}
@media (prefers-color-scheme: dark){body{background:#1e1e1e;color:#ddd}code{background:#333}.small{color:#aaa}}
</style></head><body>
<h1>Brisel could not confirm that this is really {{host}}</h1>
<p>The site's certificate, which proves who it is, did not check out. If this is a site you use every day and it
suddenly shows this, someone may be imitating it; a smaller site may only have let its certificate lapse.</p>
<p>Reason: <code>{{reason}}</code></p>
<p><strong>Do not type a password or a card number here unless you are sure.</strong></p>
<p><a href="javascript:history.back()">Go back</a><a href="{{link}}">Continue anyway</a></p>
<p class="small">Continuing stops Brisel checking this site for six hours; your browser then shows its own
warning about the certificate.</p>
</body></html>
)page";

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}
}  // namespace

std::string HoldPage(std::string_view host, std::string_view reason, std::string_view link) {
  std::string page(kHoldPage);
  ReplaceAll(page, "{{host}}", HTMLEscape(host));
  ReplaceAll(page, "{{reason}}", HTMLEscape(reason));
  ReplaceAll(page, "{{link}}", HTMLEscape(link));
  return page;
}

}  // namespace brisel::webproxy
