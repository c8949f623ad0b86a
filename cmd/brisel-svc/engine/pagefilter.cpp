// The page filter at start and on a change of page_filter.enabled: the
// package beside the engine deployed to every Chromium-family browser with
// the address of a local update server that serves it, or the deployment
// removed when the page filter is off. A new server is started and
// deployed before the old one is retired, so the browsers' entries always
// point at a server that answers.
#include "cmd/brisel-svc/engine/extensions_feature.h"
#include "cmd/brisel-svc/parts/pagefilter.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/crx/crx.h"
#include "internal/extguard/deploy.h"

namespace brisel::svc {
namespace {

constexpr char kFallbackVersion[] = "1.0.0";

}  // namespace

Status ExtensionsFeature::ApplyPageFilter() { return ApplyPageFilterFor(settings_()); }

Status ExtensionsFeature::removePageFilter(const std::string& path) {
  if (!elevated_() || !FileExists(path)) return Ok();
  auto id = crx::IDFromFile(path);
  if (!id) return Fail(id.error());
  auto n = extguard::Undeploy(*id);
  if (!n) return Fail(n.error());
  if (*n > 0) log::Info("the page filter extension was removed from this machine's browsers", {{"entries", *n}});
  return Ok();
}

Status ExtensionsFeature::ApplyPageFilterFor(const config::Config& c) {
  auto path = pageFilterPackage();
  if (!path) return Fail(path.error());
  // Switching off leaves a running server alone; it stops with the engine.
  if (!c.PageFilter.Enabled) return removePageFilter(*path);
  if (!FileExists(*path)) {
    log::Debug("no packaged extension beside the engine, so the page filter was not deployed", {{"path", *path}});
    return Ok();
  }
  if (!elevated_()) {
    log::Warn("the page filter extension needs administrator rights to deploy, so it was not; the service does it "
              "when it runs");
    return Ok();
  }
  auto id = crx::IDFromFile(*path);
  if (!id) return Fail(id.error());
  std::string version = kFallbackVersion;
  if (auto v = crx::VersionFromFile(*path)) {
    version = *v;
  } else {
    log::Warn("could not read the page filter extension's version; announcing the fallback",
              {{"err", v.error()}, {"fallback", kFallbackVersion}});
  }
  std::shared_ptr<extserver::Server> current;
  {
    std::lock_guard lk(mu_);
    current = server_;
  }
  if (extserver::Serves(current, *path, *id, version)) {
    return extguard::Deploy(*id, *path, version, current->UpdateURL());
  }
  auto next = extserver::Server::Start(*path, *id, version);
  if (!next) return Fail(next.error());
  if (Status st = extguard::Deploy(*id, *path, version, (*next)->UpdateURL()); !st) {
    (*next)->Stop();
    return st;
  }
  {
    std::lock_guard lk(mu_);
    current = std::exchange(server_, *next);
  }
  if (current) current->Stop();
  log::Info("the page filter extension is deployed to this machine's browsers",
            {{"id", *id}, {"serving", (*next)->UpdateURL()}});
  return Ok();
}

void ExtensionsFeature::StopServer() {
  std::shared_ptr<extserver::Server> srv;
  {
    std::lock_guard lk(mu_);
    srv = std::exchange(server_, nullptr);
  }
  if (srv) srv->Stop();
}

}  // namespace brisel::svc
