#include "cmd/brisel-svc/commands/webfilter.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <ctime>

#include "cmd/brisel-svc/commands/output.h"
#include "cmd/brisel-svc/layout.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/netcfg/adapters.h"
#include "internal/netsh/netsh.h"
#include "internal/webproxy/ca.h"
#include "internal/webproxy/loopback.h"
#include "internal/webproxy/route.h"
#include "internal/webproxy/trust.h"

namespace brisel::svc {
namespace {

std::string commonName(const webproxy::CA& ca) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(ca.Cert.get()), NID_commonName, buf, sizeof buf);
  return buf;
}

std::string validUntil(const webproxy::CA& ca) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(ca.Cert.get()), &tm) != 1) return "?";
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void line(std::string* out, std::string_view s = {}) {
  out->append(s);
  out->push_back('\n');
}

// The authority's report: where it lives, whether users can read its key.
Status describeAuthority(const std::string& folder, std::string* out) {
  const webproxy::AuthorityPaths paths = webproxy::Paths(folder);
  auto ca = webproxy::Load(folder);
  if (!ca) {
    if (!Is(ca.error(), webproxy::ErrNoAuthority)) return Fail(ca.error());
    line(out, "No authority is stored. It would live at");
    line(out, "  " + paths.Cert);
    return Ok();
  }
  line(out, "Authority: " + commonName(*ca));
  line(out, "  certificate  " + paths.Cert);
  line(out, "  private key  " + paths.Key);
  line(out, "  valid until  " + validUntil(*ca));
  auto readable = webproxy::KeyReadableByUsers(folder);
  if (!readable) {
    line(out);
    line(out, "WARNING: the private key's permissions could not be checked: " + readable.error().Message());
    line(out, "The filter will make a new authority when it next starts.");
  } else if (*readable) {
    line(out);
    line(out, "WARNING: ordinary users can read the private key.");
    line(out, "Anyone with an account on this machine can forge any website to it.");
    line(out, "The filter will make a new authority when it next starts; until then,");
    line(out, "fix the key's permissions or remove the authority.");
  }
  return Ok();
}

Error adminNeeded(std::string_view what) { return Errorf("{} a root certificate requires administrator rights", what); }

// Untrusts and deletes the authority, adding what went to the list.
Status removeWebCAQuiet(const std::string& folder, std::vector<std::string>* list) {
  auto n = webproxy::Untrust();
  if (!n) return Fail(n.error());
  if (*n > 0) list->push_back(fmt::format("{} certificate(s) from the machine's trusted roots", *n));
  auto ff = webproxy::UntrustFirefox();
  if (!ff) return Fail(ff.error());
  if (*ff) list->push_back("Firefox's ImportEnterpriseRoots policy");
  auto files = webproxy::RemoveFiles(folder);
  if (!files) return Fail(files.error());
  if (!files->empty()) {
    list->push_back(fmt::format("the certificate authority and its private key ({} file(s))", files->size()));
  }
  return Ok();
}

// What a standard account could not remove.
std::vector<std::string> leftToRemove(const Context& ctx, const std::string& folder) {
  std::vector<std::string> left;
  if (auto rules = netsh::RuleNames(ctx, webproxy::kFirewallRulePrefix); rules && !rules->empty()) {
    left.push_back("the QUIC firewall rules");
  }
  if (auto t = webproxy::Trusted(); t && *t) left.push_back("the certificate authority, still in the machine's trusted roots");
  if (webproxy::Load(folder)) left.push_back("the certificate authority's private key on disk");
  return left;
}

}  // namespace

Status runWebCA(const RunOpts& o, std::string* out) {
  auto folder = webFilterDir(o);
  if (!folder) return Fail(folder.error());
  const std::string action = ToLower(TrimSpace(o.webCA));
  if (action == "show" || action == "status") return showWebCA(*folder, out);
  if (action == "create") return webCACreate(*folder, out);
  if (action == "install" || action == "trust") return webCATrust(*folder, out);
  if (action == "remove" || action == "untrust") return removeWebCA(*folder, out);
  return Fail(Errorf("unknown -web-ca action {}: want show, create, install or remove", Quote(o.webCA)));
}

Status showWebCA(const std::string& folder, std::string* out) {
  if (auto st = describeAuthority(folder, out); !st) return st;
  auto trusted = webproxy::Trusted();
  line(out);
  if (!trusted) {
    line(out, "The trust store could not be read: " + trusted.error().Message());
    return Ok();
  }
  if (*trusted) {
    line(out, "Windows TRUSTS it. Every HTTPS connection made on this machine");
    line(out, "can be read by whatever holds the key above.");
  } else {
    line(out, "Windows does not trust it, so the proxy would break every HTTPS");
    line(out, "page rather than filter it.");
  }
  if (auto ff = webproxy::FirefoxTrusts(); ff) {
    line(out, *ff ? "Firefox is set to read the machine's trust store."
                  : "Firefox is not, so it would show warnings where other browsers filter.");
  }
  if (*trusted) {
    line(out);
    line(out, "Remove it with: brisel-svc -web-ca remove");
  }
  return Ok();
}

Status webCACreate(const std::string& folder, std::string* out) {
  auto loaded = webproxy::LoadOrCreate(folder);
  if (!loaded) return Fail(loaded.error());
  const webproxy::AuthorityPaths paths = webproxy::Paths(folder);
  if (loaded->Created) {
    line(out, "Generated " + commonName(loaded->Authority));
    line(out, "  " + paths.Cert);
    line(out, "  " + paths.Key);
    line(out);
    line(out, "Nothing on this machine trusts it yet, and nothing will until");
    line(out, "  brisel-svc -web-ca install");
  } else {
    line(out, "An authority already exists:");
    line(out, "  " + paths.Cert);
    line(out, "  " + paths.Key);
  }
  return Ok();
}

Status webCATrust(const std::string& folder, std::string* out) {
  if (!netcfg::IsElevated()) return Fail(adminNeeded("trusting"));
  auto loaded = webproxy::LoadOrCreate(folder);
  if (!loaded) return Fail(loaded.error());
  const webproxy::AuthorityPaths paths = webproxy::Paths(folder);
  const std::string name = commonName(loaded->Authority);
  if (loaded->Created) {
    line(out, "Generated " + name);
    line(out, "  " + paths.Cert);
    line(out, "  " + paths.Key);
  }
  if (auto st = webproxy::Trust(loaded->Authority); !st) return st;
  if (auto st = webproxy::TrustFirefox(); !st) return st;
  if (auto r = webproxy::KeyReadableByUsers(folder); r && *r) {
    line(out, "WARNING: ordinary users can read " + paths.Key + ".");
    line(out, "Anyone with an account here can forge any website to this machine.");
    line(out);
  }
  line(out);
  line(out, "Windows and Firefox now trust " + Quote(name) + " as a certificate authority.");
  line(out, "Anything holding " + paths.Key + " can now impersonate any website to this");
  line(out, "machine without a warning. Undo all of it with:");
  line(out, "  brisel-svc -web-ca remove");
  return Ok();
}

Status removeWebCA(const std::string& folder, std::string* out) {
  if (!netcfg::IsElevated()) return Fail(adminNeeded("removing"));
  std::vector<std::string> list;
  auto n = webproxy::Untrust();
  if (!n) return Fail(n.error());
  if (*n > 0) list.push_back(fmt::format("{} certificate(s) out of the machine's trusted roots", *n));
  auto ff = webproxy::UntrustFirefox();
  if (!ff) return Fail(ff.error());
  if (*ff) list.push_back("Firefox's ImportEnterpriseRoots policy");
  auto files = webproxy::RemoveFiles(folder);
  if (!files) return Fail(files.error());
  for (const std::string& f : *files) list.push_back(BaseName(f));
  if (list.empty()) {
    line(out, "Nothing to remove: no authority of Brisel's is stored or trusted here.");
    return Ok();
  }
  line(out, "Removed:");
  for (const std::string& item : list) line(out, "  " + item);
  line(out);
  line(out, "Browsers read the store as they go, so this takes effect at once.");
  return Ok();
}

std::optional<std::vector<std::string>> webFilterExceptions(const std::string& value) {
  if (value.empty()) return exceptionsOpeningYouTube();
  if (value == "none") return std::vector<std::string>{};
  std::vector<std::string> out;
  for (const std::string& piece : Split(value, ",")) {
    std::string t(TrimSpace(piece));
    if (!t.empty()) out.push_back(std::move(t));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Status runWebFilter(const Context& ctx, const RunOpts& o, ProxyRunner run) {
  auto folder = webFilterDir(o);
  if (!folder) return Fail(folder.error());
  // Refused before an earlier run's routing is put back or anything else
  // on the machine changes.
  if (auto st = webproxy::CheckListenAddr(o.webFilterAddr); !st) return st;
  auto ca = webproxy::Load(*folder);
  if (!ca) {
    if (Is(ca.error(), webproxy::ErrNoAuthority)) {
      return Fail(Error(
          "no web filter authority yet: run \"brisel-svc -web-ca install\" from an administrator prompt first"));
    }
    return Fail(ca.error());
  }
  std::string out;
  if (auto t = webproxy::Trusted(); t && !*t) {
    line(&out, "WARNING: this machine does not trust the authority, so every HTTPS page through this proxy will "
               "show a certificate error.");
    line(&out, "Fix with: brisel-svc -web-ca install");
  }
  if (auto st = ensureWebFilterLists(Context::Background(), o); !st) return st;
  auto files = ruleFiles(o);
  if (!files) return Fail(files.error());
  if (!hasCosmeticRules(*files)) return Fail(errNoElementHiding());
  auto rules = loadWebRules(*files);
  if (!rules) return Fail(rules.error());
  const std::string addr = o.webFilterAddr.empty() ? std::string(webproxy::kDefaultFilterAddr) : o.webFilterAddr;
  line(&out, fmt::format("Filtering with {} list(s): {}.", files->size(), statsText((*rules)->Stats())));
  line(&out, "Point a browser at it and nothing else, for example:");
  line(&out, fmt::format("  chrome.exe --proxy-server=\"http://{}\" --user-data-dir=%TEMP%\\webfilter-test", addr));
  line(&out);
  writeOut(out);
  out.clear();

  webproxy::Options opts;
  opts.Addr = o.webFilterAddr;
  opts.Authority = *ca;
  opts.Filter = *rules;
  opts.Exceptions = webFilterExceptions(o.webFilterExcept);
  opts.YouTube = true;
  opts.TrackingParams = true;
  opts.Noise = o.webFilterNoise;
  if (!run) run = webproxy::Run;
  if (o.webFilterRoute) {
    auto recovered = webproxy::RecoverRoute(routePath(*folder));
    if (!recovered) return Fail(Wrapf(recovered.error(), "recovering the proxy settings an earlier run left behind"));
    if (*recovered) log::Warn("an earlier run did not stop cleanly; its proxy settings have been put back before starting");
    line(&out, "Taking over this machine's proxy settings, and blocking");
    line(&out, "QUIC so browsers fall back to TCP where the filter can");
    line(&out, "see them. Both are put back when this stops.");
    line(&out);
    writeOut(out);
    opts.Route = true;
    opts.QUIC = true;
    opts.RoutePath = routePath(*folder);
  }
  return run(ctx, std::move(opts));
}

Status runRestoreWebFilter(const Context& ctx, const RunOpts& o, std::string* out) {
  auto folder = webFilterDir(o);
  if (!folder) return Fail(folder.error());
  const bool elevated = netcfg::IsElevated();
  std::vector<std::string> restored;
  std::vector<Error> errs;
  auto note = webproxy::ReleaseRoute(routePath(*folder));
  if (!note) {
    Error e = Wrapf(note.error(), "restoring the proxy settings");
    // Without rights the rest is still reported, so a person learns what
    // is left; with them nothing else is tried.
    if (elevated) return Fail(e);
    errs.push_back(e);
  } else if (!note->empty()) {
    restored.push_back(*note);
  }
  if (elevated) {
    auto n = webproxy::UnblockQUIC(ctx);
    if (!n) return Fail(n.error());
    if (*n > 0) restored.push_back(fmt::format("{} QUIC firewall rule(s)", *n));
    if (auto st = removeWebCAQuiet(*folder, &restored); !st) return st;
  }
  if (!restored.empty()) {
    line(out, "Restored:");
    for (const std::string& r : restored) line(out, "  " + r);
  }
  if (elevated) {
    if (restored.empty()) line(out, "Nothing to restore: the web filter has changed nothing on this machine.");
    return Ok();
  }
  const std::vector<std::string> left = leftToRemove(ctx, *folder);
  if (!left.empty()) {
    line(out);
    line(out, "Still in place, and needing administrator rights:");
    for (const std::string& item : left) line(out, "  " + item);
    line(out);
    line(out, "Run this again from an administrator prompt:");
    line(out, "  brisel-svc -restore-web-filter");
    // A restore that left the machine exposed has not succeeded: scripts
    // and the installer must see it.
    errs.push_back(Errorf("the web filter is not fully undone; still in place: {}", JoinStrings(left, "; ")));
  } else if (restored.empty() && errs.empty()) {
    line(out, "Nothing to restore that this account can reach.");
  }
  return JoinStatus(std::move(errs));
}

}  // namespace brisel::svc
