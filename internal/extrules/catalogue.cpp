// The extension catalogue, the browsers extension policy covers, the rule
// the settings store, and the checks a rule must pass.
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/extrules/extrules.h"

namespace brisel::extrules {
namespace {

const std::array<Extension, 2>& catalogue() {
  static const std::array<Extension, 2> rows = {
      Extension{
          .ID = "pureshade",
          .Name = "Pureshade",
          .Desc = "Blocks adult pages and hides adult imagery inside the page, where a DNS "
                  "blocklist cannot reach.",
          .Chrome = "bngmmdnpejphjmlbnkmhonedogafkjfp",
          .Edge = "hibdmbjacjokcfnneecednkecifggppi",
          .Firefox = "addon@pureshade.app",
          .InstallURL = "https://addons.mozilla.org/firefox/downloads/latest/pureshade/latest.xpi",
          .Note = "",
      },
      Extension{
          .ID = "quellet",
          .Name = "Quellet",
          .Desc = "Filters content that survives a domain block \u2014 feeds, recommendations "
                  "and search results on sites that are otherwise wanted.",
          .Chrome = "doebfefanbohaecfdninlcdcbjccclpj",
          .Edge = "mmmhibajbdmbnpmkmepmdkibepnaccab",
          .Firefox = "addon@quellet.app",
          .InstallURL = "https://addons.mozilla.org/firefox/downloads/latest/quellet/latest.xpi",
          .Note = "",
      },
  };
  return rows;
}

const std::array<BrowserKey, 6>& browsers() {
  static const std::array<BrowserKey, 6> rows = {
      BrowserKey{"Google Chrome", "chrome", "SOFTWARE\\Policies\\Google\\Chrome"},
      BrowserKey{"Chromium", "chrome", "SOFTWARE\\Policies\\Chromium"},
      BrowserKey{"Brave", "chrome", "SOFTWARE\\Policies\\BraveSoftware\\Brave"},
      BrowserKey{"Vivaldi", "chrome", "SOFTWARE\\Policies\\Vivaldi"},
      BrowserKey{"Microsoft Edge", "edge", "SOFTWARE\\Policies\\Microsoft\\Edge"},
      BrowserKey{"Mozilla Firefox", "firefox", "SOFTWARE\\Policies\\Mozilla\\Firefox"},
  };
  return rows;
}

Status readText(const Json& j, std::string_view key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(Errorf("{}: want a string, not {}", key, it->type_name()));
  *out = it->get<std::string>();
  return Ok();
}

// The address in force: the rule's own, trimmed, else the catalogue default.
std::string addressInForce(const Extension& e, std::string_view install_url) {
  std::string_view url = TrimSpace(install_url);
  return url.empty() ? e.InstallURL : std::string(url);
}

}  // namespace

std::span<const Extension> Catalogue() { return catalogue(); }
std::span<const BrowserKey> Browsers() { return browsers(); }

Json ToJSON(const Extension& e) {
  Json j = Json::object();
  j["id"] = e.ID;
  j["name"] = e.Name;
  auto opt = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  opt("desc", e.Desc);
  opt("chrome", e.Chrome);
  opt("edge", e.Edge);
  opt("firefox", e.Firefox);
  opt("installUrl", e.InstallURL);
  opt("note", e.Note);
  return j;
}

Json ToJSON(const Rule& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  if (!r.InstallURL.empty()) j["install_url"] = r.InstallURL;
  return j;
}

Status FromJSON(const Json& j, Rule* r) {
  if (!j.is_object()) return Fail(Errorf("want an object, not {}", j.type_name()));
  if (auto s = readText(j, "id", &r->ID); !s) return s;
  return readText(j, "install_url", &r->InstallURL);
}

std::string StoreID(const Extension& e, std::string_view family) {
  if (family == kChrome) return e.Chrome;
  if (family == kEdge) return e.Edge;
  if (family == kFirefox) return e.Firefox;
  return "";
}

std::string_view UpdateURL(std::string_view family) {
  return family == kEdge ? kEdgeUpdateURL : kChromeUpdateURL;
}

Result<Extension> ByID(std::string_view id) {
  const std::string key = ToLower(TrimSpace(id));
  std::vector<std::string> ids;
  for (const Extension& e : catalogue()) {
    if (e.ID == key) return e;
    ids.push_back(e.ID);
  }
  return Fail(Errorf("unknown extension {}: the choices are {}", Quote(id), JoinStrings(ids, ", ")));
}

namespace {

// Blanks and control characters: a policy value has to be one address.
bool hasUnsafeChars(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A user name or password before the host ("scheme://user:pw@host/").
bool hasCredentials(std::string_view url) {
  const size_t start = url.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return rest.find('@') != std::string_view::npos;
}

}  // namespace

bool isFetchable(std::string_view url) {
  const std::string u = ToLower(url);
  return HasPrefix(u, "https://") || HasPrefix(u, "file://");
}

Status Check(std::string_view id, std::string_view install_url) {
  auto e = ByID(id);
  if (!e) return Fail(e.error());
  const std::string url = addressInForce(*e, install_url);
  if (url.empty()) return Ok();
  if (isFetchable(url) && hasUnsafeChars(url)) {
    return Fail(Errorf(
        "install URL for {} is {}: an address with blanks or control characters is refused, "
        "because Firefox and the policy text would read it differently",
        e->Name, Quote(url)));
  }
  if (isFetchable(url) && hasCredentials(url)) {
    return Fail(Errorf(
        "install URL for {} is {}: an address with a user name or password is refused, "
        "because machine policy is readable by every account",
        e->Name, Quote(url)));
  }
  if (isFetchable(url)) return Ok();
  return Fail(Errorf(
      "install URL for {} is {}: Firefox fetches the package over HTTPS or from a local file, "
      "so it has to start with https:// or file://",
      e->Name, Quote(url)));
}

Result<std::vector<Wanted>> Resolve(const std::vector<Rule>& rules) {
  std::vector<Wanted> out;
  for (const Rule& r : rules) {
    auto e = ByID(r.ID);
    if (!e) return Fail(e.error());
    if (auto s = Check(r.ID, r.InstallURL); !s) return Fail(s.error());
    Wanted w{*e, addressInForce(*e, r.InstallURL)};
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const Wanted& o) { return o.Extension.ID == w.Extension.ID; });
    if (same != out.end()) {
      *same = std::move(w);
    } else {
      out.push_back(std::move(w));
    }
  }
  return out;
}

std::vector<std::string> chromiumEntries(const std::vector<Wanted>& wanted,
                                         std::string_view family) {
  std::vector<std::string> out;
  for (const Wanted& w : wanted) {
    std::string id = StoreID(w.Extension, family);
    if (id.empty()) continue;
    out.push_back(id + ";" + std::string(UpdateURL(family)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace brisel::extrules
