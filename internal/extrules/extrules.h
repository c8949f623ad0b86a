// Extension catalogue and rules: the fixed set of browser extensions Brisel
// can force-install, the browsers extension policy covers with their policy
// keys, the rule the settings store per enforced extension, its validation,
// and the two forms an extension takes in policy (the Chromium forcelist
// entry and Firefox's ExtensionSettings JSON). Nothing here touches the
// registry or a file.
// Thread safety: pure functions over read-only tables; safe for concurrent use.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace brisel::extrules {

// One catalogue row.
struct Extension {
  std::string ID{};          // "id": catalogue identifier, lower case
  std::string Name{};        // "name": display name
  std::string Desc{};        // "desc", left out when empty
  std::string Chrome{};      // "chrome": Chrome Web Store id (Chrome, Chromium, Brave, Vivaldi)
  std::string Edge{};        // "edge": Edge Add-ons id
  std::string Firefox{};     // "firefox": Firefox add-on id
  std::string InstallURL{};  // "installUrl": default Firefox package address
  std::string Note{};        // "note", left out when empty
  bool operator==(const Extension&) const = default;
};
Json ToJSON(const Extension& e);

// The catalogue in its fixed order.
std::span<const Extension> Catalogue();

// A browser family: "chrome", "edge" or "firefox".
using Family = std::string;
inline constexpr std::string_view kChrome = "chrome";
inline constexpr std::string_view kEdge = "edge";
inline constexpr std::string_view kFirefox = "firefox";

// The store identifier of e for the family; empty for other families.
std::string StoreID(const Extension& e, std::string_view family);
// The update service a Chromium-family browser polls for store extensions:
// the Edge Add-ons service for "edge", the Chrome Web Store's otherwise.
std::string_view UpdateURL(std::string_view family);
inline constexpr std::string_view kChromeUpdateURL =
    "https://clients2.google.com/service/update2/crx";
inline constexpr std::string_view kEdgeUpdateURL =
    "https://edge.microsoft.com/extensionwebstorebase/v1/crx";

// A browser extension policy covers; Key lies under HKEY_LOCAL_MACHINE.
struct BrowserKey {
  std::string Name{};
  extrules::Family Family{};
  std::string Key{};
};
std::span<const BrowserKey> Browsers();

// One enforced extension, stored in the settings' extensions.rules.
struct Rule {
  std::string ID{};          // "id", always written
  std::string InstallURL{};  // "install_url", left out when empty
  bool operator==(const Rule&) const = default;
};
Json ToJSON(const Rule& r);
// Reads a JSON object over *r: keys present replace the field, null and
// unknown keys are ignored; a value of the wrong type fails naming the key.
[[nodiscard]] Status FromJSON(const Json& j, Rule* r);

// A resolved rule: the catalogue row and the install address in force.
struct Wanted {
  extrules::Extension Extension{};
  std::string InstallURL{};
  bool operator==(const Wanted&) const = default;
};

// One entry of Firefox's ExtensionSettings policy.
struct FxEntry {
  std::string installation_mode{};
  std::string install_url{};  // left out when empty
};

// The catalogue row of the identifier (trimmed, lower-cased); otherwise
// "unknown extension {:?}: the choices are pureshade, quellet".
[[nodiscard]] Result<Extension> ByID(std::string_view id);
// ByID's error, or "install URL for {} is {:?}: Firefox fetches the package
// over HTTPS or from a local file, so it has to start with https:// or
// file://" when the address in force is neither empty nor fetchable.
[[nodiscard]] Status Check(std::string_view id, std::string_view install_url);
// Whether the address starts with "https://" or "file://" in any case.
bool isFetchable(std::string_view url);
// The rules checked and resolved, unique by identifier (a later rule
// replaces an earlier one in its place); the first error otherwise.
[[nodiscard]] Result<std::vector<Wanted>> Resolve(const std::vector<Rule>& rules);
// "<store id>;<update URL>" for each wanted extension published for the
// family, sorted.
std::vector<std::string> chromiumEntries(const std::vector<Wanted>& wanted,
                                         std::string_view family);
// The ExtensionSettings text Firefox must hold: the current members, less
// every catalogue add-on, plus the wanted ones force-installed; empty text
// when nothing is left (the value must not exist). A catalogue add-on that
// is not wanted keeps the member it has in `before` (what the value held
// before this program first wrote it: an administrator's own), when
// `before` parses.
[[nodiscard]] Result<std::string> mergeFirefoxSettings(std::string_view current,
                                                       const std::vector<Wanted>& wanted,
                                                       std::string_view before = {});
// Whether the text force-installs the Firefox add-on id.
bool firefoxSettingsHas(std::string_view settings, std::string_view firefox_id);

}  // namespace brisel::extrules
