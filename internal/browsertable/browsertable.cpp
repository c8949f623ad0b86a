// The browser table and the name tests over it.
#include <algorithm>
#include <array>
#include <set>

#include "internal/base/text.h"
#include "internal/browsertable/browsertable.h"

namespace brisel::browsertable {
namespace {

Browser row(std::string name, std::vector<std::string> exes, bool supported = false) {
  return Browser{std::move(name), std::move(exes), supported, "", "", ""};
}

const std::vector<Browser>& table() {
  static const std::vector<Browser> rows = {
      row("Google Chrome", {"chrome.exe"}, true),
      row("Microsoft Edge", {"msedge.exe"}, true),
      row("Chromium", {"chromium.exe"}, true),
      row("Brave", {"brave.exe"}, true),
      row("Vivaldi", {"vivaldi.exe"}, true),
      Browser{"Mozilla Firefox", {"firefox.exe"}, true, "mozilla", "", ""},
      Browser{"Tor Browser", {"firefox.exe"}, false, "tor project", "tor browser",
              "TorBrowser\\Tor\\tor.exe"},
      Browser{"Opera", {"opera.exe"}, false, "opera", "", ""},
      row("Mullvad Browser", {"mullvadbrowser.exe"}),
      row("LibreWolf", {"librewolf.exe"}),
      row("Waterfox", {"waterfox.exe"}),
      row("Floorp", {"floorp.exe"}),
      row("Zen Browser", {"zen.exe"}),
      row("Pale Moon", {"palemoon.exe"}),
      row("Basilisk", {"basilisk.exe"}),
      row("SeaMonkey", {"seamonkey.exe"}),
      row("K-Meleon", {"k-meleon.exe"}),
      row("Comodo IceDragon", {"icedragon.exe"}),
      row("Yandex Browser", {"browser.exe"}),
      row("Naver Whale", {"whale.exe"}),
      row("UC Browser", {"ucbrowser.exe"}),
      row("Maxthon", {"maxthon.exe"}),
      row("360 Secure Browser", {"360se.exe", "360chrome.exe"}),
      row("QQ Browser", {"qqbrowser.exe"}),
      row("Sogou Explorer", {"sogouexplorer.exe"}),
      row("Arc", {"arc.exe"}),
      row("Thorium", {"thorium.exe"}),
      row("SRWare Iron", {"iron.exe"}),
      row("Comodo Dragon", {"dragon.exe"}),
      row("Epic Privacy Browser", {"epic.exe"}),
      row("Slimjet", {"slimjet.exe"}),
      row("Blisk", {"blisk.exe"}),
      row("Ghost Browser", {"ghostbrowser.exe"}),
      row("Sidekick", {"sidekick.exe"}),
      row("Wavebox", {"wavebox.exe"}),
      row("Torch", {"torch.exe"}),
      row("Lunascape", {"lunascape.exe"}),
      row("Otter Browser", {"otter-browser.exe"}),
      row("Falkon", {"falkon.exe"}),
      row("Midori", {"midori.exe"}),
      row("qutebrowser", {"qutebrowser.exe"}),
      row("Puffin", {"puffin.exe"}),
      row("DuckDuckGo", {"duckduckgo.exe"}),
      row("Avast Secure Browser", {"avastbrowser.exe"}),
      row("AVG Secure Browser", {"avgbrowser.exe"}),
      row("CCleaner Browser", {"ccleanerbrowser.exe"}),
      row("Norton Private Browser", {"nortonprivatebrowser.exe"}),
      row("Safari", {"safari.exe"}),
      row("Internet Explorer", {"iexplore.exe"}),
  };
  return rows;
}

// The WebView2 runtime (which the interface itself and many applications
// embed) and Brisel's own programs.
constexpr std::array<std::string_view, 4> kExempt = {"msedgewebview2.exe", "webview2.exe",
                                                     "brisel.exe", "brisel-svc.exe"};

bool lists(const Browser& b, std::string_view exe) {
  return std::find(b.Exes.begin(), b.Exes.end(), exe) != b.Exes.end();
}

}  // namespace

std::span<const Browser> Table() { return table(); }
std::span<const std::string_view> Exempt() { return kExempt; }

bool IsExempt(std::string_view exe) {
  return std::find(kExempt.begin(), kExempt.end(), exe) != kExempt.end();
}

std::string ExeOf(std::string_view path_or_name) {
  std::string_view s = TrimSpace(path_or_name);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  if (s.empty()) return "";
  // The last element as Windows reads it: trailing separators and a drive
  // prefix do not count.
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
  std::size_t cut = s.find_last_of("\\/");
  if (cut != std::string_view::npos) {
    s.remove_prefix(cut + 1);
  } else if (s.size() >= 2 && s[1] == ':') {
    s.remove_prefix(2);
  }
  return s.empty() ? std::string(".") : ToLower(s);
}

Class Classify(std::string_view name) {
  const std::string exe = ExeOf(name);
  if (exe.empty()) return Class::NotListed;
  bool supported = false, unsupported = false;
  for (const Browser& b : table()) {
    if (!lists(b, exe)) continue;
    (b.Supported ? supported : unsupported) = true;
  }
  if (supported && unsupported) return Class::Both;
  if (supported) return Class::SupportedOnly;
  if (unsupported) return Class::UnsupportedOnly;
  return Class::NotListed;
}

std::vector<std::string> Blocked(const std::vector<std::string>& allow) {
  std::set<std::string> allowed;
  for (const std::string& a : allow) {
    if (std::string n = ExeOf(a); !n.empty()) allowed.insert(std::move(n));
  }
  std::vector<std::string> out;
  for (const Browser& b : table()) {
    if (b.Supported) continue;
    for (const std::string& exe : b.Exes) {
      if (std::find(out.begin(), out.end(), exe) != out.end() || allowed.contains(exe) ||
          IsExempt(exe) || Classify(exe) != Class::UnsupportedOnly) {
        continue;
      }
      out.push_back(exe);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Browser> Named(std::string_view name) {
  const std::string exe = ExeOf(name);
  if (exe.empty()) return std::nullopt;
  for (const Browser& b : table()) {
    if (!b.Supported && lists(b, exe)) return b;
  }
  return std::nullopt;
}

bool Allowed(const std::vector<std::string>& allow, std::string_view name) {
  const std::string exe = ExeOf(name);
  for (const std::string& a : allow) {
    if (ExeOf(a) == exe) return true;
  }
  return false;
}

}  // namespace brisel::browsertable
