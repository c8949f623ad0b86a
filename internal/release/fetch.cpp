// Fetching the release note from the maker's server.
#include "internal/release/release.h"

namespace brisel::release {

Result<Fetched> Fetch(const Context& ctx, const std::string& url, std::string_view key,
                      const feedsig::Client& client) {
  auto resp = feedsig::Get(ctx, url, kMaxNoteBytes, client);
  if (!resp) return Fail(Wrapf(resp.error(), "fetching the release note"));
  if (resp->Status == 404) return Fail(Error(ErrNoVersion));
  if (resp->Status != 200) return Fail(Errorf("fetching the release note: {}", resp->StatusText));
  // Whatever lies past the first 16 KiB was never read and is not checked.
  auto note = Parse(resp->Body, key);
  if (!note) return Fail(note.error());
  return Fetched{*note, std::move(resp->Body)};
}

Result<Fetched> FetchFirst(const Context& ctx, const std::vector<std::string>& urls, std::string_view key,
                           const feedsig::Client& client) {
  for (const std::string& url : urls) {
    auto got = Fetch(ctx, url, key, client);
    if (got || !Is(got.error(), ErrNoVersion)) return got;
  }
  return Fail(Error(ErrNoVersion));
}

}  // namespace brisel::release
