#include "internal/messages/messages.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/feedsig/feedsig.h"
#include "internal/release/release.h"

namespace brisel::messages {
namespace {

Error malformed(std::string_view reason) {
  return Error(ErrMalformed, fmt::format("{}: {}", ErrMalformed.text, reason));
}

// A text field: missing and null read as empty; any other kind fails.
std::string text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  return it->get<std::string>();  // throws on another kind
}

Message readMessage(const nlohmann::json& j) {
  if (!j.is_object()) throw std::runtime_error(fmt::format("a message is a JSON {}, not an object", j.type_name()));
  return Message{text(j, "id"),   text(j, "level"), text(j, "title"),     text(j, "body"),
                 text(j, "link"), text(j, "linkText"), text(j, "from"), text(j, "until"),
                 text(j, "olderThan"), text(j, "fromVersion")};
}

// The body as a File, every message as written (none dropped yet).
Result<File> readBody(std::string_view body) {
  File f;
  try {
    const nlohmann::json j = nlohmann::json::parse(body);
    if (!j.is_object()) return Fail(malformed(fmt::format("the body is a JSON {}, not an object", j.type_name())));
    if (const std::string published = text(j, "published"); !published.empty()) {
      auto t = Time::ParseRFC3339(published);
      if (!t) return Fail(malformed(t.error().Message()));
      f.Published = *t;
    }
    if (auto it = j.find("messages"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) return Fail(malformed("\"messages\" is not a list"));
      for (const auto& m : *it) f.Messages.push_back(readMessage(m));
    }
  } catch (const std::exception& e) {
    return Fail(malformed(e.what()));
  }
  return f;
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool validID(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-') return false;
  return id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

bool validLink(std::string_view link) {
  if (link.empty()) return true;
  return HasPrefix(link, kSite) && link.size() <= 300 &&
         link.find_first_of(std::string_view(" \t\r\n\"'<>\\")) == std::string_view::npos;
}

bool optionalVersion(std::string_view v) { return v.empty() || release::parts(v).has_value(); }

}  // namespace

bool valid(const Message& m) {
  const std::optional<Time> until = feedsig::ParseDate(m.Until);
  const std::optional<Time> from = feedsig::ParseDate(m.From);
  return validID(m.ID) && (m.Level == "info" || m.Level == "urgent") &&
         codePoints(m.Title) >= 1 && codePoints(m.Title) <= 80 && codePoints(m.Body) <= 600 &&
         validLink(m.Link) && codePoints(m.LinkText) <= 30 && until &&
         (m.From.empty() || (from && *from <= *until)) && optionalVersion(m.OlderThan) &&
         optionalVersion(m.FromVersion);
}

Result<File> Parse(std::string_view data, std::string_view key) {
  const size_t eol = data.find('\n');
  std::string_view header = data.substr(0, eol);
  if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  if (eol == std::string_view::npos || header != kHeader) {
    return Fail(malformed(fmt::format("it does not start with {}", Quote(kHeader))));
  }
  const std::string_view rest = data.substr(eol + 1);
  const size_t sigEnd = rest.find('\n');
  if (sigEnd == std::string_view::npos) return Fail(malformed("no body after the signature"));
  const std::string_view body = rest.substr(sigEnd + 1);
  auto sig = feedsig::Decode(TrimSpace(rest.substr(0, sigEnd)));
  if (!sig || sig->size() != feedsig::kSignatureBytes) return Fail(malformed("the signature line"));
  // The signed text has a bare header line, whatever line end the file has.
  if (!feedsig::Verify(key, fmt::format("{}\n{}", kHeader, body), *sig)) return Fail(Error(ErrSignature));
  auto f = readBody(body);
  if (!f) return Fail(f.error());
  if (f->Published.IsZero()) return Fail(malformed("no published time"));
  std::vector<Message> kept;
  std::set<std::string> ids;
  for (Message& m : f->Messages) {
    if (valid(m) && ids.insert(m.ID).second) kept.push_back(std::move(m));
  }
  f->Messages = std::move(kept);
  return f;
}

void to_json(Json& j, const Message& m) {
  j = Json::object();
  auto put = [&](const char* key, const std::string& v, bool optional) {
    if (!optional || !v.empty()) j[key] = v;
  };
  put("id", m.ID, false);
  put("level", m.Level, false);
  put("title", m.Title, false);
  put("body", m.Body, true);
  put("link", m.Link, true);
  put("linkText", m.LinkText, true);
  put("from", m.From, true);
  put("until", m.Until, false);
  put("olderThan", m.OlderThan, true);
  put("fromVersion", m.FromVersion, true);
}

std::string ToJSON(const Message& m) { return Json(m).dump(); }

Result<Fetched> Fetch(const Context& ctx, const std::string& url, std::string_view key,
                      const feedsig::Client& client) {
  // One byte past the limit tells a file of exactly the limit from a longer one.
  auto resp = feedsig::Get(ctx, url, kMaxFetchBytes + 1, client);
  if (!resp) return Fail(Wrapf(resp.error(), "fetching the messages"));
  if (resp->Status == 404) return Fail(Error(ErrNoMessages));
  if (resp->Status != 200) return Fail(Errorf("fetching the messages: {}", resp->StatusText));
  if (resp->Body.size() > kMaxFetchBytes) return Fail(malformed(fmt::format("more than {} bytes", kMaxFetchBytes)));
  auto f = Parse(resp->Body, key);
  if (!f) return Fail(f.error());
  return Fetched{std::move(*f), std::move(resp->Body)};
}

}  // namespace brisel::messages
